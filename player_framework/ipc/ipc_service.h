// One end of a player session: the two named pipes, the thread that reads one of them and
// the dispatch of each message to virtual handlers.
//
// The library is the server end: it creates both pipes and runs the handlers on the IPC
// thread. A player is the client end: it opens both pipes and gets every message on the
// thread that built the service, through a hidden message-only window, so its application
// code never runs on the IPC thread.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "base/scoped_handle.h"
#include "ipc/ipc_pipe.h"

constexpr UINT WM_IPC_MESSAGE = WM_USER + 1000;
constexpr UINT WM_IPC_DISCONNECTED = WM_USER + 1001;
constexpr UINT WM_IPC_CONNECTED = WM_USER + 1002;

// "\\.\pipe\VX_IPC_PIPE_S_<session>" carries player -> library,
// "\\.\pipe\VX_IPC_PIPE_C_<session>" carries library -> player.
std::wstring PlayerToLibraryPipeName(const std::wstring& session_name);
std::wstring LibraryToPlayerPipeName(const std::wstring& session_name);
std::wstring RunEventName(const std::wstring& session_name);

struct CreateServerPipesTag {};
// Selects the server-end constructor: new LorvexIPC(name, CreateServerPipes).
constexpr CreateServerPipesTag CreateServerPipes{};

class IPCService {
 public:
  virtual int OnInvoke(int cmd, std::vector<IPCParam>& params, IPCParam* reply);
  virtual ~IPCService();
  virtual int OnNotify(int cmd, std::vector<IPCParam>& params);
  // The read loop has ended; called once per started service.
  virtual void OnDisconnected() {}
  // Both pipes are up; called once, before any message.
  virtual void OnConnected() {}

  // Client end: opens both pipes of the session and makes the hidden window on the calling
  // thread, which must pump messages.
  explicit IPCService(const std::wstring& session_name);
  // Server end: creates both pipes.
  IPCService(const std::wstring& session_name, CreateServerPipesTag);
  IPCService(const IPCService&) = delete;
  IPCService& operator=(const IPCService&) = delete;

  // IPC_ERROR_NO_PIPE when the constructor could not make both pipes; else starts the IPC
  // thread (the server end makes its RunEvent first) and returns 0 or the Win32 error.
  int Start();

  // Sends one message on the send pipe under its lock.
  int Send(const IPCParam* params, size_t count);
  int Send(const std::vector<IPCParam>& params) { return Send(params.data(), params.size()); }

  // Routes one message: Flags bit 4 -> OnNotify, else without bit 1 -> OnInvoke, else
  // OnInvoke with a reply that goes back on the pipe the message came in on.
  int Dispatch(IPCMessage& message);

  // Shutdown: the IPC thread leaves its wait or read loop at its next poll, then the pipe
  // handles are closed (each under its lock, so no reader or writer is mid-call on them).
  // The peer sees the pipes break.
  void RequestStop();
  void ClosePipes();
  // Waits for the IPC thread; true once it has ended.
  bool WaitThread(DWORD timeout_ms);
  // What an owner calls before it lets the service (or anything its callbacks use) go: asks
  // the IPC thread to stop and waits up to timeout_ms for it. True: the thread has ended (or
  // never started) and the service may be destroyed. False: the thread is still held, inside
  // a callback or not yet scheduled; the service is then detached - its thread starts no
  // further callback and closes both pipes when it comes to one - and must not be destroyed
  // (see DeleteService).
  bool StopThread(DWORD timeout_ms);

  const std::wstring& Id() const { return id_; }
  bool HasPipes() const { return send_pipe_ != nullptr && receive_pipe_ != nullptr; }
  IPCPipe* SendPipe() { return send_pipe_.get(); }
  IPCPipe* ReceivePipe() { return receive_pipe_.get(); }
  HWND Window() const { return window_; }
  HANDLE ThreadHandle() const { return thread_.Get(); }

 private:
  static unsigned __stdcall IPCThreadProc(void* self);
  static LRESULT CALLBACK IPCServiceWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void RunThread();
  bool CreateMessageWindow();
  // The IPC thread's gate around each callback; false once the owner has detached.
  bool EnterCallback();
  void LeaveCallback();

  std::wstring id_;
  HWND window_ = nullptr;
  std::wstring window_class_;
  bool server_ = false;
  kit::ScopedHandle run_event_;
  kit::ScopedHandle thread_;
  // Signalled by RequestStop; lets the IPC thread leave a wait or read loop cleanly.
  kit::ScopedHandle stop_event_;
  std::unique_ptr<IPCPipe> send_pipe_;
  std::unique_ptr<IPCPipe> receive_pipe_;
  // kIdle, kInCallback, kDetachAfterCallback or kDetached; changed by compare-and-swap only,
  // so an owner that gives up and the thread that enters a callback never both win.
  volatile LONG callback_state_ = 0;
};

// Ends a service whose owner is done with it: deletes it once its IPC thread has ended.
// A thread still held after timeout_ms would be left running on freed memory, so the
// service is left alive instead (a deliberate leak), detached so that its thread makes no
// further callback, and the debugger output says so. True when the service was deleted.
bool DeleteService(IPCService* service, DWORD timeout_ms);

// The process shell shared by both players: one PlayerApp object per process (a global of
// the application's class), and RunPlayerApp, which runs the whole life of the process
// around it: trace log, command line, pipe connection, the application's Start, the message
// loop, Stop and the shutdown of the connection.
//
// Two forms exist. The live player uses the plain form; the video player's form adds a
// version line to the log and lets the application choose its log folder (GetLogDir).
//
//   class MyApp : public PlayerApp {
//     void Start() override;   // main thread, once connected
//     void Stop() override;    // main thread, after the message loop
//     void OnCommand(const std::string& cmd, const std::string& data) override {
//       if (cmd == "Stop") PostQuit();
//     }
//   };
//   MyApp g_app;
//   int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return PlayerProcessMain(L"MyApp"); }
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "base/lock.h"
#include "app/frame_writer.h"
#include "base/scoped_handle.h"
#include "ipc/ipc_service.h"

class PlayerApp;

using PlayerArgs = std::map<std::wstring, std::wstring>;
using PriorityClassMap = std::map<std::string, DWORD>;

// The client end of the library's session. Every message arrives on the main thread.
class PlayerAppIPC : public IPCService {
 public:
  explicit PlayerAppIPC(const std::wstring& session_name) : IPCService(session_name) {}

  // NOTE_INVOKE [1004, String name, String data] reaches the app's OnCommand; every other
  // message is ignored. Returns 0.
  int OnInvoke(int cmd, std::vector<IPCParam>& params, IPCParam* reply) override;
  // The library went away: the process ends at once with exit code 0, running no library's
  // detach code.
  void OnDisconnected() override;

  void SetApp(PlayerApp* app) { app_ = app; }

 private:
  PlayerApp* app_ = nullptr;  // main thread only; cleared when shutdown begins
};

enum class PlayerAppForm {
  kLive,   // log folder made under the application-data folder
  kVideo,  // log folder from GetLogDir, "Version: %d" logged at start
};

class PlayerApp {
 public:
  // Makes the hidden window and the FrameLock (FrameWriter); runs during static construction.
  explicit PlayerApp(PlayerAppForm form = PlayerAppForm::kLive);
  virtual ~PlayerApp();
  PlayerApp(const PlayerApp&) = delete;
  PlayerApp& operator=(const PlayerApp&) = delete;

  // The object RunPlayerApp drives: the first one constructed in the process.
  static PlayerApp* Instance();

  // --- application hooks (all on the main thread) ---
  virtual int GetVersion() { return 0; }  // video form only
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void OnCommand(const std::string& cmd, const std::string& data);
  // Video form: the trace-log folder. Base: application data + "\VX" + "\logs" (both made
  // when missing) + "\playersdk" (made by RunPlayerApp).
  virtual void GetLogDir(std::wstring& out);
  // Every message of the hidden window; the result is not used.
  virtual LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp);

  // --- state ---
  std::wstring GetArg(const std::wstring& key, const std::wstring& fallback) const;
  const PlayerArgs& Args() const { return args_; }
  const std::wstring& ExeDir() const { return exe_dir_; }
  HWND Window() const { return window_; }
  const std::wstring& FrameEventName() const { return frame_writer_.EventName(); }
  PlayerAppIPC* Ipc() const { return ipc_; }

  // Ends the message loop from any thread (posts WM_QUIT to the main thread's queue).
  void PostQuit();

  // --- frames and notes (any thread) ---
  // Writes one frame of dim1 x dim2 pixels of 4 bytes into FrameMemory and sends
  // NOTE_NEW_FRAME (FrameWriter::WriteFrame, whose notes go out through SendNote).
  void WriteFrame(int dim1, int dim2, const void* pixels);
  // NOTE_STATUS -1: the stream failed for good.
  void NotifyStreamFailed();
  // NOTE_EVENT_JSON with a JSON event text.
  void NotifyEvent(const char* text);
  // Sends one note on the send pipe under its lock, only while connected. Returns the send
  // result, or IPC_ERROR_NO_PIPE when not connected.
  int SendNote(const IPCParam* params, size_t count);

 private:
  friend int RunPlayerApp();
  friend LRESULT CALLBACK PlayerAppWindowProc(HWND, UINT, WPARAM, LPARAM);

  int Run();
  bool OpenLog();
  bool Connect();
  void Disconnect();
  void SetIpc(PlayerAppIPC* ipc);

  HWND window_ = nullptr;
  std::wstring window_class_;
  PlayerArgs args_;
  std::wstring exe_dir_;
  int parent_pid_ = 0;
  PlayerAppIPC* ipc_ = nullptr;
  PlayerAppForm form_;
  DWORD main_thread_id_ = 0;
  // Guards ipc_ against a decoder thread sending while the main thread lets go of it.
  CriticalSection note_lock_;
  // The frame block and its lock; its notes go out through SendNote.
  FrameWriter frame_writer_;
};

LRESULT CALLBACK PlayerAppWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// Runs PlayerApp::Instance(). 0 after a normal run or without "/ipc"; -1 when the
// connection cannot be started.
int RunPlayerApp();
// The entry point's body: crash-dump filter (dumps named after dump_prefix), the priority
// table, then RunPlayerApp.
int PlayerProcessMain(const wchar_t* dump_prefix);

// Parses command-line tokens, all of them from the first: "/key" or "-key" (longer than two
// characters) starts a key with an empty value, the next plain token is its value.
void ParsePlayerArgs(const std::vector<std::wstring>& tokens, PlayerArgs& args);
// The leading decimal digits of text; 0 when there are none.
int ParseLeadingInt(const std::wstring& text);
// The whole process command line split with the system's quoting rules.
std::vector<std::wstring> ProcessCommandLineTokens();

// The eight priority-class names and values for the "SetPriorityClass" command.
void BuildPriorityClassTable();
const PriorityClassMap& PriorityClassTable();
// false when name is not in the table.
bool LookupPriorityClass(const std::string& name, DWORD& value);

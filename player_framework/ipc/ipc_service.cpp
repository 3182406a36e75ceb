#include "ipc/ipc_service.h"

#include <process.h>

#include <cstdio>
#include <new>

#include "base/wait_bounds.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;  // this module, DLL or EXE

namespace {

const wchar_t kServiceProperty[] = L"IPCSERVICE";

// IPCService::callback_state_. The thread moves kIdle <-> kInCallback around each callback;
// an owner that gives up moves kIdle -> kDetached, or kInCallback -> kDetachAfterCallback,
// which the thread turns into kDetached as the callback returns.
constexpr LONG kIdle = 0;
constexpr LONG kInCallback = 1;
constexpr LONG kDetachAfterCallback = 2;
constexpr LONG kDetached = 3;

HINSTANCE ThisModule() { return reinterpret_cast<HINSTANCE>(&__ImageBase); }

HANDLE CreateServerPipe(const std::wstring& name) {
  return ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT,
                            kIPCPipeMaxInstances, kIPCPipeBufferSize, kIPCPipeBufferSize, 0,
                            nullptr);
}

HANDLE OpenClientPipe(const std::wstring& name) {
  HANDLE h = ::CreateFileW(name.c_str(),
                           GENERIC_READ | GENERIC_WRITE | FILE_READ_ATTRIBUTES |
                               FILE_WRITE_ATTRIBUTES,
                           0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  // The reader polls; a blocking ReadFile would hang the IPC thread past shutdown.
  DWORD state = 0;
  if (::GetNamedPipeHandleStateW(h, &state, nullptr, nullptr, nullptr, nullptr, 0)) {
    state |= PIPE_NOWAIT;
    ::SetNamedPipeHandleState(h, &state, nullptr, nullptr);
  }
  return h;
}

}  // namespace

std::wstring PlayerToLibraryPipeName(const std::wstring& session_name) {
  return L"\\\\.\\pipe\\VX_IPC_PIPE_S_" + session_name;
}

std::wstring LibraryToPlayerPipeName(const std::wstring& session_name) {
  return L"\\\\.\\pipe\\VX_IPC_PIPE_C_" + session_name;
}

std::wstring RunEventName(const std::wstring& session_name) { return session_name + L"_runevent"; }

IPCService::IPCService(const std::wstring& session_name, CreateServerPipesTag)
    : id_(session_name), server_(true) {
  stop_event_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  kit::ScopedHandle to_player(CreateServerPipe(LibraryToPlayerPipeName(id_)));
  if (!to_player) return;
  kit::ScopedHandle from_player(CreateServerPipe(PlayerToLibraryPipeName(id_)));
  if (!from_player) return;
  send_pipe_ = std::make_unique<IPCPipe>(to_player.Take(), stop_event_.Get());
  receive_pipe_ = std::make_unique<IPCPipe>(from_player.Take(), stop_event_.Get());
}

IPCService::IPCService(const std::wstring& session_name) : id_(session_name), server_(false) {
  stop_event_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  kit::ScopedHandle to_library(OpenClientPipe(PlayerToLibraryPipeName(id_)));
  if (!to_library) return;
  kit::ScopedHandle from_library(OpenClientPipe(LibraryToPlayerPipeName(id_)));
  if (!from_library) return;
  send_pipe_ = std::make_unique<IPCPipe>(to_library.Take(), stop_event_.Get());
  receive_pipe_ = std::make_unique<IPCPipe>(from_library.Take(), stop_event_.Get());
  if (!CreateMessageWindow()) {
    send_pipe_.reset();
    receive_pipe_.reset();
  }
}

bool IPCService::CreateMessageWindow() {
  wchar_t name[64];
  // Unique per object and per start, so two services in one process never share a class.
  std::swprintf(name, 64, L"IPCSERVICECMDWND%08X%08X",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
                static_cast<unsigned>(::timeGetTime()));
  window_class_ = name;
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = IPCServiceWindowProc;
  wc.hInstance = ThisModule();
  wc.lpszClassName = window_class_.c_str();
  if (::RegisterClassExW(&wc) == 0) return false;
  window_ = ::CreateWindowExW(0, window_class_.c_str(), window_class_.c_str(), WS_CHILD, 0, 0, 100,
                              100, HWND_MESSAGE, nullptr, ThisModule(), nullptr);
  if (window_ == nullptr) {
    ::UnregisterClassW(window_class_.c_str(), ThisModule());
    return false;
  }
  ::SetPropW(window_, kServiceProperty, this);
  return true;
}

IPCService::~IPCService() {
  // Owners stop the thread before they destroy the service (its callbacks belong to the
  // derived part, gone by now). Should one not have, the pipes and locks below are still
  // never freed under a running thread: it is detached, so it starts no callback, and
  // leaves at its next poll.
  if (thread_ && !StopThread(kIpcLateThreadReportMs)) {
    ::OutputDebugStringA("IPC thread still running at its service's end; waiting for it\n");
    WaitThread(INFINITE);
  }
  if (window_ != nullptr) {
    ::RemovePropW(window_, kServiceProperty);
    ::DestroyWindow(window_);
    ::UnregisterClassW(window_class_.c_str(), ThisModule());
  }
  send_pipe_.reset();
  receive_pipe_.reset();
}

int IPCService::OnInvoke(int, std::vector<IPCParam>&, IPCParam*) { return 0; }

int IPCService::OnNotify(int, std::vector<IPCParam>&) { return 0; }

int IPCService::Start() {
  if (!HasPipes()) return IPC_ERROR_NO_PIPE;
  if (server_) {
    run_event_.Reset(::CreateEventW(nullptr, TRUE, FALSE, RunEventName(id_).c_str()));
  }
  unsigned tid = 0;
  const uintptr_t t = ::_beginthreadex(nullptr, 0, IPCThreadProc, this, 0, &tid);
  if (t == 0) return static_cast<int>(::GetLastError());
  thread_.Reset(reinterpret_cast<HANDLE>(t));
  return 0;
}

unsigned __stdcall IPCService::IPCThreadProc(void* self) {
  static_cast<IPCService*>(self)->RunThread();
  return 0;
}

bool IPCService::EnterCallback() {
  return ::InterlockedCompareExchange(&callback_state_, kInCallback, kIdle) == kIdle;
}

void IPCService::LeaveCallback() {
  // Fails only when the owner gave up during the callback: the detach takes effect now.
  if (::InterlockedCompareExchange(&callback_state_, kIdle, kInCallback) != kInCallback) {
    ::InterlockedExchange(&callback_state_, kDetached);
  }
}

void IPCService::RunThread() {
  // Server-end callbacks run here, each behind the gate: once the owner has given up on this
  // thread, the owner may be gone, and the thread ends without calling anything more. Nobody
  // else closes the pipes of a detached service (it is never destroyed), so the thread does,
  // as it leaves: the peer sees the break instead of a session that never answers again.
  //
  // On the server end this thread runs in the game's process, where an exception leaving it
  // would end the game: memory that runs out in a callback or while a message is made ends
  // the connection like a broken pipe (the reader guards its own allocations).
  bool failed = false;
  auto callback = [this, &failed](auto&& call) {
    if (!EnterCallback()) {
      ClosePipes();
      return false;
    }
    try {
      call();
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    LeaveCallback();
    return true;
  };
  bool connected = true;
  if (server_) {
    connected = send_pipe_->WaitConnect() == 0 && receive_pipe_->WaitConnect() == 0;
  }
  // A stop during the wait is the owner giving up on the player, not a connection, even when
  // the player's open raced it.
  if (stop_event_ && ::WaitForSingleObject(stop_event_.Get(), 0) == WAIT_OBJECT_0) {
    connected = false;
  }
  if (connected) {
    if (run_event_) ::SetEvent(run_event_.Get());
    if (server_) {
      if (!callback([this] { OnConnected(); })) return;
    } else {
      ::PostMessageW(window_, WM_IPC_CONNECTED, 0, 0);
    }
    while (!failed) {
      std::unique_ptr<IPCMessage> message(new (std::nothrow) IPCMessage);
      if (message == nullptr || receive_pipe_->ReadMessage(*message) != 0) break;
      if (server_) {
        if (!callback([&] { Dispatch(*message); })) return;
      } else if (::PostMessageW(window_, WM_IPC_MESSAGE, reinterpret_cast<WPARAM>(message.get()),
                                0)) {
        message.release();  // the window frees it
      }
    }
  }
  // A server stopped before the player ever connected still reports its end, so the owner
  // can let go of a session whose player never came.
  if (server_) {
    callback([this] { OnDisconnected(); });
  } else {
    ::PostMessageW(window_, WM_IPC_DISCONNECTED, reinterpret_cast<WPARAM>(this), 0);
  }
}

int IPCService::Send(const IPCParam* params, size_t count) {
  if (send_pipe_ == nullptr) return IPC_ERROR_NO_PIPE;
  ScopedLock guard(send_pipe_->Lock());
  return send_pipe_->SendMessage(params, count);
}

int IPCService::Dispatch(IPCMessage& message) {
  const int cmd = message.header.Cmd;
  if (message.header.Flags & IPC_FLAG_NOTIFY) return OnNotify(cmd, message.params);
  if (!(message.header.Flags & IPC_FLAG_REPLY)) return OnInvoke(cmd, message.params, nullptr);
  IPCParam reply;
  const int rc = OnInvoke(cmd, message.params, &reply);
  if (receive_pipe_ != nullptr) receive_pipe_->SendReply(reply);
  return rc;
}

void IPCService::RequestStop() {
  if (stop_event_) ::SetEvent(stop_event_.Get());
}

void IPCService::ClosePipes() {
  RequestStop();
  if (send_pipe_ != nullptr) send_pipe_->Close();
  if (receive_pipe_ != nullptr) receive_pipe_->Close();
}

bool IPCService::WaitThread(DWORD timeout_ms) {
  if (!thread_) return true;
  return ::WaitForSingleObject(thread_.Get(), timeout_ms) == WAIT_OBJECT_0;
}

bool IPCService::StopThread(DWORD timeout_ms) {
  RequestStop();
  if (WaitThread(timeout_ms)) return true;
  // Retried, because the thread may enter or leave a callback between the read and the swap.
  for (;;) {
    const LONG state = callback_state_;
    if (state == kDetached || state == kDetachAfterCallback) break;
    const LONG detached = state == kIdle ? kDetached : kDetachAfterCallback;
    if (::InterlockedCompareExchange(&callback_state_, detached, state) == state) break;
  }
  return false;
}

bool DeleteService(IPCService* service, DWORD timeout_ms) {
  if (service == nullptr) return true;
  if (!service->StopThread(timeout_ms)) {
    ::OutputDebugStringA("IPC thread did not end in time; its service is left alive, detached\n");
    return false;
  }
  delete service;
  return true;
}

LRESULT CALLBACK IPCService::IPCServiceWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* service = static_cast<IPCService*>(::GetPropW(hwnd, kServiceProperty));
  // A detached client end is one its owner gave up on: its posted messages reach nobody.
  if (service != nullptr && service->callback_state_ == kIdle) {
    switch (msg) {
      case WM_IPC_MESSAGE: {
        auto* message = reinterpret_cast<IPCMessage*>(wp);
        service->Dispatch(*message);
        FreeIPCMessage(message);
        break;
      }
      case WM_IPC_DISCONNECTED:
        service->OnDisconnected();
        break;
      case WM_IPC_CONNECTED:
        service->OnConnected();
        break;
      default:
        break;
    }
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

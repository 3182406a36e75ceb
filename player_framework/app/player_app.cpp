#include "app/player_app.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "base/wait_bounds.h"
#include "dump/crash_dump.h"
#include "helpers/path_util.h"
#include "trace/trace_log.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

const wchar_t kAppProperty[] = L"PlayerAppPtr";

PlayerApp* g_instance = nullptr;

HINSTANCE ThisModule() { return reinterpret_cast<HINSTANCE>(&__ImageBase); }

// True when the process at the far end of the pipe is expected_pid. A player started by
// the library knows its parent; pipes of that name served by any other process are not the
// library's, and the player must not take commands from them or hand them its frames.
bool PipeServedBy(HANDLE pipe, DWORD expected_pid) {
  ULONG server_pid = 0;
  return pipe != nullptr && ::GetNamedPipeServerProcessId(pipe, &server_pid) &&
         server_pid == expected_pid;
}

}  // namespace

// --- PlayerAppIPC ---

int PlayerAppIPC::OnInvoke(int, std::vector<IPCParam>& params, IPCParam*) {
  if (params.empty() || params[0].Type() != IPC_PARAM_INT32 ||
      params[0].AsInt32() != NOTE_INVOKE) {
    return 0;
  }
  const std::string name =
      params.size() > 1 && params[1].Type() == IPC_PARAM_STRING ? params[1].AsString() : "";
  const std::string data =
      params.size() > 2 && params[2].Type() == IPC_PARAM_STRING ? params[2].AsString() : "";
  TraceLog(kTraceLevel, true, "Invoke: cmd = %s, data = %s", name.c_str(), data.c_str());
  if (app_ != nullptr) app_->OnCommand(name, data);
  return 0;
}

void PlayerAppIPC::OnDisconnected() {
  // The library is gone and nobody is left to play for: end now, without the orderly
  // shutdown, which would only wait on pipes that no longer lead anywhere. Not ExitProcess:
  // it kills the other threads first and then runs every loaded library's detach code, and
  // an outside library (the decoder) whose detach waits for one of its own threads, killed
  // by then, would keep the process alive for good. TerminateProcess runs no library code,
  // as the end in Disconnect does; the trace line is on disk before it (flushed, no heap).
  TraceLogNoHeap("The library went away; the process ends here");
  ::TerminateProcess(::GetCurrentProcess(), 0);
}

// --- PlayerApp ---

PlayerApp* PlayerApp::Instance() { return g_instance; }

PlayerApp::PlayerApp(PlayerAppForm form)
    : form_(form),
      frame_writer_([this](const IPCParam* params, size_t count) { SendNote(params, count); }) {
  if (g_instance == nullptr) g_instance = this;
  main_thread_id_ = ::GetCurrentThreadId();

  wchar_t name[64];
  // Unique per object and start, so a second app in one process never shares the class.
  std::swprintf(name, 64, L"QUELLAMAPPECMDWND%08X%08X",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
                static_cast<unsigned>(::timeGetTime()));
  window_class_ = name;
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = PlayerAppWindowProc;
  wc.hInstance = ThisModule();
  wc.lpszClassName = window_class_.c_str();
  if (::RegisterClassExW(&wc) != 0) {
    window_ = ::CreateWindowExW(0, window_class_.c_str(), window_class_.c_str(), WS_CHILD, 0, 0,
                                10, 10, HWND_MESSAGE, nullptr, ThisModule(), nullptr);
    if (window_ != nullptr) ::SetPropW(window_, kAppProperty, this);
  }

  std::srand(static_cast<unsigned>(std::time(nullptr)));
}

PlayerApp::~PlayerApp() {
  if (window_ != nullptr) {
    ::RemovePropW(window_, kAppProperty);
    ::DestroyWindow(window_);
    ::UnregisterClassW(window_class_.c_str(), ThisModule());
    window_ = nullptr;
  }
  frame_writer_.Close();
  if (g_instance == this) g_instance = nullptr;
}

void PlayerApp::OnCommand(const std::string&, const std::string&) {}

void PlayerApp::GetLogDir(std::wstring& out) {
  out.clear();
  const std::wstring app_data = GetAppDataDir();
  // Without an application-data folder the path would start at the drive's root.
  if (app_data.empty()) return;
  out = app_data + L"\\VX";
  EnsureFolder(out);
  out += L"\\logs";
  EnsureFolder(out);
  out += L"\\playersdk";
}

LRESULT PlayerApp::WndProc(UINT, WPARAM, LPARAM) {
  // PlayerAppWindowProc does the default processing once for every message.
  return 0;
}

std::wstring PlayerApp::GetArg(const std::wstring& key, const std::wstring& fallback) const {
  const auto it = args_.find(key);
  return it == args_.end() ? fallback : it->second;
}

void PlayerApp::PostQuit() {
  if (::GetCurrentThreadId() == main_thread_id_) {
    ::PostQuitMessage(0);
  } else {
    ::PostThreadMessageW(main_thread_id_, WM_QUIT, 0, 0);
  }
}

void PlayerApp::SetIpc(PlayerAppIPC* ipc) {
  ScopedLock guard(note_lock_);
  ipc_ = ipc;
}

void PlayerApp::WriteFrame(int dim1, int dim2, const void* pixels) {
  frame_writer_.WriteFrame(dim1, dim2, pixels);
}

void PlayerApp::NotifyStreamFailed() {
  IPCParam note[2] = {IPCParam::Int32(NOTE_STATUS), IPCParam::Int32(-1)};
  SendNote(note, 2);
}

void PlayerApp::NotifyEvent(const char* text) {
  IPCParam note[2] = {IPCParam::Int32(NOTE_EVENT_JSON), IPCParam::String(text != nullptr ? text : "")};
  SendNote(note, 2);
}

int PlayerApp::SendNote(const IPCParam* params, size_t count) {
  ScopedLock guard(note_lock_);
  if (ipc_ == nullptr) return IPC_ERROR_NO_PIPE;
  const int rc = ipc_->Send(params, count);
  // The library would end the session on a frame this large; the one note is left out.
  if (rc == IPC_ERROR_TOO_LARGE) {
    TraceLog(kTraceLevel, true, "Note %d too large for the pipe: not sent",
             count > 0 ? static_cast<int>(params[0].AsInt32()) : 0);
  }
  return rc;
}

bool PlayerApp::OpenLog() {
  std::wstring dir;
  if (form_ == PlayerAppForm::kVideo) {
    GetLogDir(dir);
    if (dir.empty()) return false;
    EnsureFolder(dir);
  } else {
    const std::wstring app_data = GetAppDataDir();
    if (app_data.empty()) return false;  // see GetLogDir
    dir = app_data;
    for (const wchar_t* part : {L"\\VX", L"\\logs", L"\\playersdk"}) {
      dir += part;
      EnsureFolder(dir);
    }
  }
  const std::wstring path = dir + L"\\" + PathBaseNameW(GetExePath()) + L".log";
  const std::string prefix = std::to_string(::GetCurrentProcessId());
  OpenTraceLog(prefix.c_str(), path.c_str());
  return IsTraceLogOpen();
}

bool PlayerApp::Connect() {
  const std::wstring name = GetArg(L"ipc", L"");
  auto* ipc = new PlayerAppIPC(name);
  if (ipc->HasPipes() && parent_pid_ != 0) {
    const DWORD expected = static_cast<DWORD>(parent_pid_);
    if (!PipeServedBy(ipc->SendPipe()->Handle(), expected) ||
        !PipeServedBy(ipc->ReceivePipe()->Handle(), expected)) {
      TraceLog(kTraceLevel, true, "Pipes not served by process %d", parent_pid_);
      delete ipc;  // treated as missing pipes
      return false;
    }
  }
  ipc->SetApp(this);
  SetIpc(ipc);
  const int rc = ipc->Start();
  if (rc != 0) {
    TraceLog(kTraceLevel, true, "IPC start failed: 0x%08X", static_cast<unsigned>(rc));
    SetIpc(nullptr);
    delete ipc;
    return false;
  }
  return true;
}

void PlayerApp::Disconnect() {
  PlayerAppIPC* ipc = ipc_;
  if (ipc == nullptr) return;
  ipc->SetApp(nullptr);
  // The IPC thread leaves its read loop at its next poll; a sender blocked on a full pipe
  // gives up too.
  const bool ended = ipc->StopThread(kIpcThreadEndMs);
  SetIpc(nullptr);
  if (ended) {
    ipc->ClosePipes();
    delete ipc;
    return;
  }
  // A thread that will not end may hold a pipe lock, or a lock of the C runtime such as its
  // heap's. Killing it alone would leave such a lock owned for good, and the log's close or
  // the runtime's exit would then block forever; freeing what it uses would corrupt it. So
  // the process ends here, at once: the line below is on disk before that (flushed, and made
  // without the heap, whose lock the thread may hold), and the system closes the pipes, so
  // the library sees the break. The application stopped normally, hence exit code 0.
  TraceLogNoHeap("IPC thread did not end; ending the process");
  ::TerminateProcess(::GetCurrentProcess(), 0);
}

int PlayerApp::Run() {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  exe_dir_ = GetExeDir();
  OpenLog();
  if (form_ == PlayerAppForm::kVideo) TraceLog(kTraceLevel, true, "Version: %d", GetVersion());

  TraceLogW(kTraceLevel, true, L"CmdLine: %ls", ::GetCommandLineW());
  ParsePlayerArgs(ProcessCommandLineTokens(), args_);

  if (GetArg(L"ipc", L"").empty()) return 0;
  parent_pid_ = ParseLeadingInt(GetArg(L"pid", L"0"));
  if (!Connect()) return -1;

  IPCParam note[2] = {IPCParam::Int32(NOTE_FRAME_EVENT),
                      IPCParam::FromWString(FrameEventName().c_str())};
  SendNote(note, 2);

  Start();
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  Stop();

  Disconnect();
  CloseTraceLog();
  return 0;
}

LRESULT CALLBACK PlayerAppWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* app = static_cast<PlayerApp*>(::GetPropW(hwnd, kAppProperty));
  if (app != nullptr) app->WndProc(msg, wp, lp);
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

int RunPlayerApp() {
  PlayerApp* app = PlayerApp::Instance();
  if (app == nullptr) return -1;
  return app->Run();
}

int PlayerProcessMain(const wchar_t* dump_prefix) {
  SetDumpPrefix(dump_prefix);
  ::SetUnhandledExceptionFilter(TopLevelFilter);
  BuildPriorityClassTable();
  return RunPlayerApp();
}

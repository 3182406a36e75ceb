#include "app_debug_trace.h"

#include <vector>

#include "base/scoped_handle.h"
#include "text_util.h"

namespace kit_test {

namespace {

std::wstring ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
  const size_t units = info.nDebugStringLength;
  if (units == 0) return std::wstring();
  const size_t unit = info.fUnicode ? sizeof(wchar_t) : 1;
  std::vector<char> bytes(units * unit);
  SIZE_T got = 0;
  if (!::ReadProcessMemory(process, info.lpDebugStringData, bytes.data(), bytes.size(), &got)) {
    return std::wstring();
  }
  if (info.fUnicode) {
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), got / sizeof(wchar_t));
    return text.substr(0, text.find(L'\0'));
  }
  // The launcher's lines are ASCII save for file names, which the tests keep ASCII too.
  std::string text(bytes.data(), got);
  text = text.substr(0, text.find('\0'));
  return std::wstring(text.begin(), text.end());
}

}  // namespace

TracedRun RunReadingDebugTrace(const std::wstring& exe, const std::wstring& args,
                               DWORD timeout_ms) {
  TracedRun run;
  std::wstring command = L"\"" + exe + L"\"";
  if (!args.empty()) command += L" " + args;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, FALSE,
                        DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &startup, &info)) {
    return run;
  }
  kit::ScopedHandle process(info.hProcess);
  kit::ScopedHandle thread(info.hThread);
  const ULONGLONG end = ::GetTickCount64() + timeout_ms;
  for (;;) {
    const ULONGLONG now = ::GetTickCount64();
    DEBUG_EVENT event{};
    if (now >= end || !::WaitForDebugEvent(&event, static_cast<DWORD>(end - now))) break;
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile) ::CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) ::CloseHandle(event.u.LoadDll.hFile);
        break;
      case OUTPUT_DEBUG_STRING_EVENT:
        run.trace += ReadDebugString(process.Get(), event.u.DebugString);
        break;
      case EXCEPTION_DEBUG_EVENT:
        // The loader's first breakpoint is the debugger's; every other exception (the wide form
        // of a debug string among them) goes to the program's own handlers, as without one.
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
          status = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      default:
        break;
    }
    const bool exited = event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
    if (exited) run.exit_code = static_cast<int>(event.u.ExitProcess.dwExitCode);
    ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    if (exited) return run;
  }
  // Not ended in time: it goes, and the run says so.
  ::TerminateProcess(process.Get(), 99);
  ::DebugActiveProcessStop(info.dwProcessId);
  ::WaitForSingleObject(process.Get(), 5000);
  return run;
}

}  // namespace kit_test

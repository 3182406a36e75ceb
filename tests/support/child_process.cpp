#include "child_process.h"

#include <vector>

namespace kit_test {

std::wstring ExeDir() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n < buf.size()) {
      std::wstring path(buf.data(), n);
      return path.substr(0, path.find_last_of(L"\\/") + 1);
    }
    buf.resize(buf.size() * 2);
  }
}

bool ChildProcess::Start(const std::wstring& exe, const std::wstring& args, bool hide_console) {
  const std::wstring path = exe.find(L'\\') == std::wstring::npos ? ExeDir() + exe : exe;
  std::wstring cmd = L"\"" + path + L"\" " + args;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // DETACHED_PROCESS, not CREATE_NO_WINDOW: under Wine the latter gives each child a headless
  // conhost that inherits this test's output pipes and can outlive a killed child, so ctest
  // would wait for those pipes to close until its time-out.
  if (!::CreateProcessW(path.c_str(), &cmd[0], nullptr, nullptr, FALSE,
                        hide_console ? DETACHED_PROCESS : 0, nullptr, nullptr, &si, &pi)) {
    return false;
  }
  ::CloseHandle(pi.hThread);
  process_.Reset(pi.hProcess);
  pid_ = pi.dwProcessId;
  return true;
}

int ChildProcess::Wait(DWORD timeout_ms) {
  if (!process_) return -1000;
  if (::WaitForSingleObject(process_.Get(), timeout_ms) != WAIT_OBJECT_0) return -1000;
  DWORD code = 0;
  ::GetExitCodeProcess(process_.Get(), &code);
  return static_cast<int>(code);
}

void ChildProcess::Kill() {
  if (process_ && ::WaitForSingleObject(process_.Get(), 0) != WAIT_OBJECT_0) {
    ::TerminateProcess(process_.Get(), 99);
    ::WaitForSingleObject(process_.Get(), 5000);
  }
}

}  // namespace kit_test

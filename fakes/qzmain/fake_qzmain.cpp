// Stand-in game. Each start appends one UTF-8 line to "qzmain.log" beside the executable:
//   <process id> <full command line as the process received it>
// so a test can see both that the game was started and exactly what it was told. Given
// "--stay" as an argument it then keeps running instead of exiting, and so it does while a file
// "qzmain.stay" lies beside it (a slow game, for a test that starts it through a program which
// passes only the launch tag); it still gives up after two minutes so that a failed test never
// leaves it behind.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring OwnFolder() {
  wchar_t path[MAX_PATH * 2] = {};
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  std::wstring s(path, n);
  return s.substr(0, s.find_last_of(L'\\') + 1);
}

std::string ToUtf8(const std::wstring& w) {
  if (w.empty()) return std::string();
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr,
                                      0, nullptr, nullptr);
  std::string s(n, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr,
                        nullptr);
  return s;
}

// Appends under a retry loop: two instances may start at once and the log is opened
// without sharing so that the lines never interleave.
void AppendLine(const std::wstring& file, const std::string& line) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    HANDLE h = ::CreateFileW(file.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      ::WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
      ::CloseHandle(h);
      return;
    }
    ::Sleep(10);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::wstring cmd = ::GetCommandLineW();
  AppendLine(OwnFolder() + L"qzmain.log",
             std::to_string(::GetCurrentProcessId()) + " " + ToUtf8(cmd) + "\n");
  if (cmd.find(L"--stay") != std::wstring::npos) ::Sleep(120000);
  // While the file is there: a test ends every game it let stay by deleting it.
  const std::wstring stay_file = OwnFolder() + L"qzmain.stay";
  for (int i = 0; i < 1200 && ::GetFileAttributesW(stay_file.c_str()) != INVALID_FILE_ATTRIBUTES;
       ++i) {
    ::Sleep(100);
  }
  return 0;
}

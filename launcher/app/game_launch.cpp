#include "game_launch.h"

#include <windows.h>
#include <shellapi.h>

#include <cwctype>

#include "file_util.h"
#include "foreground_box.h"
#include "install_dir.h"

const wchar_t kGameLaunchTag[] = L"__QZLAUNCHER_QZMAIN_TAG__";
const wchar_t kPassThroughToken[] = L"marigold";

namespace {

const wchar_t kGameExeName[] = L"qzmain.exe";

// Rows 0 and 1 are the launcher's check, rows 2 and 3 the repair tool's.
const wchar_t* const kRequiredFileNames[4] = {L"qzmain.exe", L"D3DCompiler_43.dll",
                                              L"qzmain.dll", L"qzmain.exe"};

const size_t kTokenLimit = 127;

bool StartGame(const wchar_t* argument) {
  const std::wstring path = JoinPath(LauncherDirectory, kGameExeName);
  // The game has always been given its path unquoted and reads its arguments that way. The
  // full path as the application name keeps Windows from reading a folder name with spaces
  // as a shorter program path ("C:\Program Files\..." as "C:\Program.exe").
  std::wstring command_line = path + L" " + argument;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOW;
  PROCESS_INFORMATION process = {};
  if (!::CreateProcessW(path.c_str(), &command_line[0], nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
    return false;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

}  // namespace

bool CheckRequiredFiles(bool first_pair) {
  const size_t first = first_pair ? 0 : 2;
  for (size_t row = first; row < first + 2; ++row) {
    if (!PathExists(JoinPath(LauncherDirectory, kRequiredFileNames[row]))) return false;
  }
  return true;
}

bool CheckGameFiles() { return CheckRequiredFiles(true); }

std::wstring FirstToken(const std::wstring& text) {
  size_t begin = 0;
  while (begin < text.size() && std::iswspace(text[begin])) ++begin;
  size_t end = begin;
  while (end < text.size() && !std::iswspace(text[end]) && end - begin < kTokenLimit) ++end;
  return text.substr(begin, end - begin);
}

void LaunchGame(const std::wstring& launcher_arguments) {
  const bool pass_through = FirstToken(launcher_arguments) == kPassThroughToken;
  StartGame(pass_through ? kPassThroughToken : kGameLaunchTag);
}

bool LaunchGameWithTag() { return StartGame(kGameLaunchTag); }

bool OpenGameExecutable() {
  const std::wstring path = JoinPath(LauncherDirectory, kGameExeName);
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  info.lpVerb = L"open";
  info.lpFile = path.c_str();
  info.lpParameters = L"";
  info.lpDirectory = LauncherDirectory.c_str();
  info.nShow = SW_SHOW;
  if (!::ShellExecuteExW(&info)) {
    ForegroundMessageBox(L"无法启动游戏程序", nullptr, MB_OK);
    return false;
  }
  return true;
}

// launcher_probe sleep <ms>            stays alive for <ms> milliseconds (a running game)
// launcher_probe init-dir <out-file>   InitLauncherDirectory, then writes LauncherDirectory and
//                                      the current directory to <out-file> as two UTF-8 lines
// launcher_probe update-launcher       UpdateLauncherFile from its own folder; exit code 0/1
// launcher_probe move <from> <to>     MoveFileDurably(from, to, no replace); exit code 0/1
// launcher_probe hold <file> <flag>    opens <file> with no sharing (as a game holds its files),
//                                      then creates <flag> and keeps the file until <flag> is
//                                      deleted (ten minutes at most); exit code 0, 4 when the
//                                      file could not be opened
// launcher_probe swap                  SwapGameExecutable in its own folder; exit code 0/1
// launcher_probe close-launcher-box <ms>  answers with OK the first message box a qzLauncher
//                                      shows within <ms> milliseconds, as a user closes it;
//                                      exit code 0, 5 when none showed
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "file_move.h"
#include "file_util.h"
#include "install_dir.h"
#include "self_repair.h"
#include "text_util.h"
#include "version_file.h"

namespace {

int WriteDirectories(const wchar_t* out_path) {
  InitLauncherDirectory();
  wchar_t current[32768];
  const DWORD n = ::GetCurrentDirectoryW(32768, current);
  std::string text, part;
  text += WideToUtf8(LauncherDirectory, part) + "\n";
  part.clear();
  text += WideToUtf8(std::wstring(current, n), part) + "\n";
  FILE* file = _wfopen(out_path, L"wb");
  if (!file) return 3;
  fwrite(text.data(), 1, text.size(), file);
  fclose(file);
  return 0;
}

int HoldUntilReleased(const wchar_t* path, const wchar_t* flag) {
  HANDLE file = ::CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 4;
  HANDLE ready = ::CreateFileW(flag, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready != INVALID_HANDLE_VALUE) ::CloseHandle(ready);
  // Bounded: a test that died without deleting the flag does not leave the file held for good.
  for (int i = 0; i < 6000 && ::GetFileAttributesW(flag) != INVALID_FILE_ATTRIBUTES; ++i) {
    ::Sleep(100);
  }
  ::CloseHandle(file);
  return 0;
}

// The message box of a process whose image is named qzLauncher.exe (letter case ignored).
BOOL CALLBACK FindLauncherBox(HWND window, LPARAM found) {
  wchar_t window_class[16] = {};
  ::GetClassNameW(window, window_class, 16);
  if (std::wcscmp(window_class, L"#32770") != 0 || !::IsWindowVisible(window)) return TRUE;
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return TRUE;
  wchar_t image[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  const bool named = ::QueryFullProcessImageNameW(process, 0, image, &size) != FALSE;
  ::CloseHandle(process);
  const wchar_t* name = std::wcsrchr(image, L'\\');
  if (!named || !name || _wcsicmp(name + 1, L"qzLauncher.exe") != 0) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

int CloseLauncherBox(DWORD timeout_ms) {
  for (DWORD waited = 0; waited < timeout_ms; waited += 50) {
    HWND box = nullptr;
    ::EnumWindows(FindLauncherBox, reinterpret_cast<LPARAM>(&box));
    if (box) {
      ::PostMessageW(box, WM_COMMAND, IDOK, 0);
      return 0;
    }
    ::Sleep(50);
  }
  return 5;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 3 && std::wcscmp(argv[1], L"sleep") == 0) {
    ::Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    return 0;
  }
  if (argc >= 3 && std::wcscmp(argv[1], L"init-dir") == 0) return WriteDirectories(argv[2]);
  if (argc >= 2 && std::wcscmp(argv[1], L"update-launcher") == 0) {
    InitLauncherDirectory();
    return UpdateLauncherFile() ? 0 : 1;
  }
  if (argc >= 4 && std::wcscmp(argv[1], L"move") == 0) {
    return MoveFileDurably(argv[2], argv[3], false) ? 0 : 1;
  }
  if (argc >= 4 && std::wcscmp(argv[1], L"hold") == 0) return HoldUntilReleased(argv[2], argv[3]);
  if (argc >= 2 && std::wcscmp(argv[1], L"swap") == 0) {
    InitLauncherDirectory();
    return SwapGameExecutable() ? 0 : 1;
  }
  if (argc >= 3 && std::wcscmp(argv[1], L"close-launcher-box") == 0) {
    return CloseLauncherBox(static_cast<DWORD>(_wtoi(argv[2])));
  }
  return 2;
}

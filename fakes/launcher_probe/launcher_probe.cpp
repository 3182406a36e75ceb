// launcher_probe sleep <ms>            stays alive for <ms> milliseconds (a running game)
// launcher_probe init-dir <out-file>   InitLauncherDirectory, then writes LauncherDirectory and
//                                      the current directory to <out-file> as two UTF-8 lines
// launcher_probe update-launcher       UpdateLauncherFile from its own folder; exit code 0/1
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "file_util.h"
#include "install_dir.h"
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 3 && std::wcscmp(argv[1], L"sleep") == 0) {
    ::Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    return 0;
  }
  if (argc >= 3 && std::wcscmp(argv[1], L"init-dir") == 0) return WriteDirectories(argv[2]);
  if (argc >= 2 && std::wcscmp(argv[1], L"update-launcher") == 0) {
    return UpdateLauncherFile() ? 0 : 1;
  }
  return 2;
}

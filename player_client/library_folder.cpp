#include "library_folder.h"

namespace {

std::wstring& Folder() {
  static std::wstring folder;
  return folder;
}

}  // namespace

std::wstring FolderOfPath(const std::wstring& path) {
  const size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? path : path.substr(0, cut);
}

void InitLibraryFolder(HMODULE module) {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD n = ::GetModuleFileNameW(module, path, MAX_PATH);
  // A truncated path would name the wrong folder; better none, so starting a player fails.
  if (n == 0 || n >= MAX_PATH) return;
  Folder() = FolderOfPath(std::wstring(path, n));
}

const std::wstring& LibraryFolder() { return Folder(); }

#include "library_folder.h"

#include "base/module_path.h"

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
  // An unreadable path leaves no folder, so starting a player fails rather than guessing one.
  const std::wstring path = ModulePath(module);
  if (!path.empty()) Folder() = FolderOfPath(path);
}

const std::wstring& LibraryFolder() { return Folder(); }

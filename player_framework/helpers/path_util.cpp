/*
 * Splits paths at their last "\" or "/", finds the executable's and the application-data folders,
 * reads files and makes folders. Narrow and wide text share one template per helper, and the
 * overload of LastSeparator picks the search.
 */
#include "helpers/path_util.h"

#include <windows.h>
#include <shlobj.h>

#include "base/module_path.h"

namespace {

size_t LastSeparator(const std::string& path) { return path.find_last_of("\\/"); }
size_t LastSeparator(const std::wstring& path) { return path.find_last_of(L"\\/"); }

template <typename S>
S FileNameOf(const S& path) {
  const size_t sep = LastSeparator(path);
  // A trailing separator gives an empty file name: "C:\dir\" yields "".
  return sep == S::npos ? path : path.substr(sep + 1);
}

template <typename S>
S BaseNameOf(const S& path) {
  S name = FileNameOf(path);
  // Only the last dot counts, so "a.tar.gz" gives "a.tar", and a name such as ".cfg" becomes
  // empty.
  const size_t dot = name.rfind(static_cast<typename S::value_type>('.'));
  return dot == S::npos ? name : name.substr(0, dot);
}

}  // namespace

std::wstring PathDirW(const std::wstring& path) {
  const size_t sep = LastSeparator(path);
  return sep == std::wstring::npos ? path : path.substr(0, sep);
}

std::string PathFileNameA(const std::string& path) { return FileNameOf(path); }
std::wstring PathFileNameW(const std::wstring& path) { return FileNameOf(path); }
std::string PathBaseNameA(const std::string& path) { return BaseNameOf(path); }
std::wstring PathBaseNameW(const std::wstring& path) { return BaseNameOf(path); }

std::wstring GetExePath() { return ModulePath(nullptr); }

std::wstring GetExeDir() { return PathDirW(GetExePath()); }

std::wstring GetAppDataDir() {
  wchar_t path[MAX_PATH] = {};
  if (!::SHGetSpecialFolderPathW(nullptr, path, CSIDL_APPDATA, FALSE)) return std::wstring();
  return path;
}

bool ReadWholeFile(const std::wstring& path, std::string& out) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  // An unopenable file still returns true with out untouched; share mode 0 also makes the open
  // fail while the file is open elsewhere.
  if (file == INVALID_HANDLE_VALUE) return true;
  std::string data;
  LARGE_INTEGER size = {};
  if (::GetFileSizeEx(file, &size) && size.QuadPart > 0) {
    // Read until the end rather than trusting the size alone: a file larger than what one
    // string can take is read as far as memory allows, and one that shrank stops early.
    char chunk[65536];
    DWORD got = 0;
    while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
      data.append(chunk, got);
    }
  }
  ::CloseHandle(file);
  // Swapped in only after reading, so out is replaced whole, with whatever was read before any
  // read error.
  out.swap(data);
  return true;
}

bool EnsureFolder(const std::wstring& path) {
  if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    ::CreateDirectoryW(path.c_str(), nullptr);
  }
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

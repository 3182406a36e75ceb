/*
 * Path and file helpers for the launcher: joining and normalizing paths, creating and deleting
 * folder trees, reading whole files into memory, finding the launcher and game executables beside
 * the running module, and checking relative names from lists before they are joined under a
 * folder. Every reader goes through LoadWholeFile, directly or through another reader. Deletion
 * recurses through DeleteDirectory, which can leave protected resource names in place and reports
 * through all_deleted that something stayed.
 */
#include "file_util.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cwctype>
#include <direct.h>

#include "base/scoped_handle.h"
#include "install_dir.h"
#include "scoped_find.h"
#include "text_util.h"

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// True for "C:" or "C:\" with an ASCII letter; MakeDirectory counts these as made rather than
// asking mkdir to create a drive root.
bool IsBareDrive(const std::wstring& path) {
  const bool letter = !path.empty() && ((path[0] >= L'A' && path[0] <= L'Z') ||
                                        (path[0] >= L'a' && path[0] <= L'z'));
  if (!letter || path.size() < 2 || path[1] != L':') return false;
  return path.size() == 2 || (path.size() == 3 && IsSeparator(path[2]));
}

// Looks for backslashes only, so callers pass backslashed paths: "C:\g\a.exe" gives "C:\g", and
// "a.exe" gives an empty string.
std::wstring FolderOf(const std::wstring& file_path) {
  const size_t slash = file_path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : file_path.substr(0, slash);
}

}  // namespace

std::wstring ToBackslashes(const std::wstring& path) {
  std::wstring out = path;
  for (wchar_t& c : out) {
    if (c == L'/') c = L'\\';
  }
  return out;
}

// Only left is normalized; right is appended as given, so "C:/g" and "a/b" give "C:\g\a/b".
std::wstring JoinPath(const std::wstring& left, const std::wstring& right) {
  std::wstring out = ToBackslashes(left);
  if (!out.empty() && !IsSeparator(out.back())) out.push_back(L'\\');
  out += right;
  return out;
}

// A failed removal ends the walk; the folder then still holds entries, so the final
// RemoveDirectoryW fails and the call returns false. all_deleted is only ever set to false, so the
// caller starts it at true.
bool DeleteDirectory(const std::wstring& folder, bool keep, const std::wstring& relative_prefix,
                     bool* all_deleted) {
  // A link given as the folder itself is removed as a link: its target is someone else's data.
  const DWORD top = ::GetFileAttributesW(folder.c_str());
  if (top != INVALID_FILE_ATTRIBUTES && (top & FILE_ATTRIBUTE_REPARSE_POINT) &&
      (top & FILE_ATTRIBUTE_DIRECTORY)) {
    return ::RemoveDirectoryW(folder.c_str()) != 0;
  }

  bool everything_gone = true;
  {
    WIN32_FIND_DATAW entry;
    ScopedFind find(::FindFirstFileW((folder + L"\\*.*").c_str(), &entry));
    if (find.IsValid()) {
      do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring child = folder + L"\\" + name;
        const std::wstring relative =
            relative_prefix.empty() ? name : relative_prefix + L"/" + name;
        const bool is_dir = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool is_link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (is_dir && is_link) {
          // Junctions and directory links: never walk into them, remove the link only.
          if (!::RemoveDirectoryW(child.c_str())) break;
        } else if (is_dir) {
          if (keep) {
            bool child_all_deleted = true;
            // A file kept anywhere below makes this folder keep its own entries too, through
            // everything_gone.
            if (!DeleteDirectory(child, true, relative, &child_all_deleted)) break;
            if (!child_all_deleted) everything_gone = false;
          } else if (!DeleteDirectory(child, false, std::wstring(), nullptr)) {
            break;
          }
        } else if (keep && relative.find(L'.') == std::wstring::npos &&
                   IsProtectedResourceName(relative)) {
          // A kept file means this folder is not removed; the call still succeeds and reports it
          // through all_deleted.
          everything_gone = false;
        } else if (!::DeleteFileW(child.c_str())) {
          break;
        }
      } while (::FindNextFileW(find.Get(), &entry));
    }
  }
  if (everything_gone) return ::RemoveDirectoryW(folder.c_str()) != 0;
  if (all_deleted) *all_deleted = false;
  return true;
}

// An existing path counts as made (EEXIST), so the call can be repeated.
bool MakeDirectory(const std::wstring& path) {
  if (IsBareDrive(path)) return true;
  if (_wmkdir(path.c_str()) == 0) return true;
  return errno == EEXIST;
}

bool CreateDirectories(const std::wstring& path, bool is_file) {
  const std::wstring work = ToBackslashes(path);
  // Usually the folder is there already: one look instead of one mkdir per component.
  const std::wstring folder = is_file ? FolderOf(work) : work;
  if (!folder.empty() && DirectoryExists(folder)) return true;
  // Makes each prefix that ends before a backslash: "C:\a\b\f.txt" with is_file gives "C:"
  // (skipped as a bare drive), "C:\a" and "C:\a\b".
  for (size_t i = 0; i < work.size(); ++i) {
    if (work[i] == L'\\' && !MakeDirectory(work.substr(0, i))) return false;
  }
  // The last component is made only for a folder; for a file it is the file's own name.
  if (!is_file && !work.empty() && work.back() != L'\\') return MakeDirectory(work);
  return true;
}

bool PathExists(const std::wstring& path) {
  return !path.empty() && ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool DirectoryExists(const std::wstring& path) {
  if (path.empty()) return false;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

// The whole file, plus one NUL byte with terminator; its size in *length.
FileBuffer LoadWholeFile(const std::wstring& path, bool terminator, size_t* length) {
  if (path.empty()) return nullptr;
  kit::ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return nullptr;
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0) return nullptr;
  const uint64_t bytes = static_cast<uint64_t>(size.QuadPart);
  // The terminator must fit too: refuse sizes whose +1 would wrap size_t.
  if (bytes >= static_cast<uint64_t>(SIZE_MAX)) return nullptr;
  const size_t total = static_cast<size_t>(bytes) + (terminator ? 1 : 0);
  // An empty file without a terminator still gets one byte, so a non-null result always means
  // success.
  FileBuffer buffer(static_cast<char*>(std::malloc(total ? total : 1)));
  if (!buffer) return nullptr;
  size_t done = 0;
  while (done < bytes) {
    const size_t left = static_cast<size_t>(bytes) - done;
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD read = 0;
    if (!::ReadFile(file.Get(), buffer.get() + done, chunk, &read, nullptr) || read == 0) {
      return nullptr;  // error or a file that shrank under us
    }
    done += read;
  }
  if (terminator) buffer.get()[bytes] = '\0';
  *length = static_cast<size_t>(bytes);
  return buffer;
}

}  // namespace

// The buffer's ownership passes to the caller.
char* LoadFileBuffer(const std::wstring& path, bool terminator) {
  size_t length = 0;
  return LoadWholeFile(path, terminator, &length).release();
}

bool ReadFileBytes(const std::wstring& path, std::string& out) {
  size_t length = 0;
  FileBuffer buffer(LoadWholeFile(path, false, &length));
  if (!buffer) return false;
  out.assign(buffer.get(), length);
  return true;
}

bool ReadTextFileW(const std::wstring& path, std::wstring& out) {
  FileBuffer buffer(LoadFileBuffer(path, true));
  if (!buffer) return false;
  // Built from a C string, so the text ends at the file's first NUL byte.
  Utf8ToWide(std::string(buffer.get()), out);
  return true;
}

// A missing or unreadable file gives empty text, the same as an empty file.
std::wstring TextFileToWide(const std::wstring& path) {
  std::wstring text;
  ReadTextFileW(path, text);
  return text;
}

std::wstring LauncherExePathFor(const std::wstring& module_path) {
  if (module_path.empty()) return std::wstring();
  return JoinPath(FolderOf(module_path), L"qzLauncher.exe");
}

std::wstring BinGameExePathFor(const std::wstring& module_path) {
  if (module_path.empty()) return std::wstring();
  const std::wstring folder = FolderOf(module_path);
  // A module whose folder path contains "bin" anywhere is returned unchanged, as the game
  // executable itself.
  if (folder.find(L"bin") != std::wstring::npos) return module_path;
  return JoinPath(JoinPath(folder, L"bin"), L"qzmain.exe");
}

std::wstring LauncherExePath() { return LauncherExePathFor(ModuleFilePath()); }

std::wstring BinGameExePath() { return BinGameExePathFor(ModuleFilePath()); }

unsigned long long GetFreeDiskSpace(const std::wstring& path) {
  ULARGE_INTEGER available;
  // Failure gives 0, the same result as a full disk.
  if (!::GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return 0;
  return available.QuadPart;
}

bool IsWebInstallPath() {
  const std::wstring path = ModuleFilePath();
  return path.find(L"QzWeb") != std::wstring::npos && path.find(L"Kalmora") != std::wstring::npos;
}

// Rejects names that could leave the folder they are joined under: an absolute path, a drive or
// stream colon, an embedded NUL, or a component of only dots and spaces. "a/../b" and "a/. ./b"
// fail; "a/.b" passes.
bool IsSafeRelativePath(const std::wstring& name) {
  if (name.empty() || IsSeparator(name[0])) return false;
  if (name.find(L':') != std::wstring::npos) return false;
  if (name.find(L'\0') != std::wstring::npos) return false;
  size_t start = 0;
  // The <= takes in the empty component after a trailing separator; it has no dot, so it passes.
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    // Windows drops trailing dots and spaces of a component, so ". ." walks up like "..".
    bool only_dots = end > start;
    bool has_dot = false;
    for (size_t i = start; i < end; ++i) {
      if (name[i] == L'.') {
        has_dot = true;
      } else if (name[i] != L' ') {
        only_dots = false;
      }
    }
    if (only_dots && has_dot) return false;
    start = end + 1;
  }
  return true;
}

/*
 * Deletes and overwrites files that the system refuses to touch while they are read-only: each
 * operation first tries plainly, and only on failure lifts the attribute and tries once more.
 * ListFiles and LiftReadOnly combine in ClearReadOnlyBelow, which lets DeleteFolderEvenReadOnly
 * rerun DeleteDirectory.
 */
#include "folder_clean.h"

#include <windows.h>

#include "file_op_point.h"
#include "file_util.h"
#include "scoped_find.h"

void ListFiles(const std::wstring& folder, const std::wstring& prefix,
               std::vector<std::wstring>& out) {
  WIN32_FIND_DATAW entry;
  ScopedFind find(::FindFirstFileW((folder + L"\\*.*").c_str(), &entry));
  if (!find.IsValid()) return;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring relative = prefix.empty() ? name : prefix + L"\\" + name;
    // A junction or directory link is listed like a file and never entered, so the walk stays
    // below folder.
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      ListFiles(folder + L"\\" + name, relative, out);
    } else {
      out.push_back(relative);
    }
  } while (::FindNextFileW(find.Get(), &entry));
}

bool LiftReadOnly(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      !(attributes & FILE_ATTRIBUTE_READONLY)) {
    return false;
  }
  return ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) != 0;
}

void ClearReadOnlyBelow(const std::wstring& folder) {
  std::vector<std::wstring> files;
  ListFiles(folder, std::wstring(), files);
  for (const std::wstring& name : files) LiftReadOnly(folder + L"\\" + name);
}

bool DeleteFileEvenReadOnly(const std::wstring& path) {
  FileOperationPoint();
  // A file that is already gone, or that someone else removed meanwhile, counts as deleted.
  if (::DeleteFileW(path.c_str()) || !PathExists(path)) return true;
  return LiftReadOnly(path) && ::DeleteFileW(path.c_str());
}

bool DeleteFolderEvenReadOnly(const std::wstring& folder) {
  FileOperationPoint();
  if (!PathExists(folder) || DeleteDirectory(folder)) return true;
  ClearReadOnlyBelow(folder);
  // The folder also counts as removed when it vanished between the two attempts.
  return DeleteDirectory(folder) || !PathExists(folder);
}

bool CopyFileEvenReadOnly(const std::wstring& from, const std::wstring& to) {
  if (::CopyFileW(from.c_str(), to.c_str(), FALSE)) return true;
  return LiftReadOnly(to) && ::CopyFileW(from.c_str(), to.c_str(), FALSE);
}

/*
 * Manages the parking folder that a file swap moves replaced files into. PrepareParking is called
 * before a swap. It first ends any interrupted work, then renames leftover files to a dated kept
 * folder, and only then empties and recreates the folder. After the swap, one of the two closing
 * calls either deletes the parked originals or keeps whatever is still parked. FolderHoldsFiles
 * decides between keeping and deleting. An empty folder tree counts as holding nothing, so it is
 * simply removed.
 */
#include "parking_folder.h"

#include <windows.h>

#include <cstdio>

#include "backup.h"
#include "file_util.h"
#include "folder_clean.h"
#include "install_dir.h"
#include "scoped_find.h"

const wchar_t kKeptFolderPrefix[] = L"backupkept-";

namespace backup_detail {

// Walks depth-first and stops at the first file, link or non-empty subfolder. A folder that cannot
// be listed counts as empty.
bool FolderHoldsFiles(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  ScopedFind find(::FindFirstFileW((folder + L"\\*.*").c_str(), &entry));
  if (!find.IsValid()) return false;
  bool holds = false;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const bool dir = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    holds = !dir || link || FolderHoldsFiles(folder + L"\\" + name);
  } while (!holds && ::FindNextFileW(find.Get(), &entry));
  return holds;
}

// The stamp has the form YYYYMMDD-hhmmss in local time. A second kept folder in the same second
// gets "-2", then "-3", up to "-999"; after that it gives up with false.
bool KeepParkedFiles(const std::wstring& parking) {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  wchar_t stamp[32];
  swprintf(stamp, 32, L"%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
           now.wMinute, now.wSecond);
  const std::wstring base = JoinPath(LauncherDirectory, kKeptFolderPrefix + std::wstring(stamp));
  for (int n = 1; n < 1000; ++n) {
    const std::wstring kept = n == 1 ? base : base + L"-" + std::to_wstring(n);
    if (PathExists(kept)) continue;
    // Only the first free name is tried. A failed rename is not retried under the next name.
    return ::MoveFileW(parking.c_str(), kept.c_str()) != 0;
  }
  return false;
}

bool PrepareParking(const std::wstring& parking) {
  if (!FinishInterruptedWork()) return false;
  // When the leftovers cannot be renamed, the run stops here, so they are never reached by the
  // delete below.
  if (FolderHoldsFiles(parking) && !KeepParkedFiles(parking)) return false;
  DeleteDirectory(parking);
  // Success is judged by whether the folder exists afterwards, not by the results of the delete
  // and create calls.
  CreateDirectories(parking, false);
  return DirectoryExists(parking);
}

void CloseParkingAfterFailure(const std::wstring& parking) {
  if (FolderHoldsFiles(parking)) {
    KeepParkedFiles(parking);  // on failure the files stay in "backuptemp", kept by PrepareParking
  } else {
    DeleteDirectory(parking);
  }
}

void DeleteParkingAfterSuccess(const std::wstring& parking) {
  // A replaced original that carried the read-only attribute would otherwise stay and be kept
  // by the next run.
  DeleteFolderEvenReadOnly(parking);
}

}  // namespace backup_detail

// Ending, from what is on disk, a swap of files or of the backup that a run left cut short.
#include <windows.h>

#include "backup.h"
#include "backup_commit.h"
#include "backup_layout.h"
#include "backup_records.h"
#include "backup_replace.h"
#include "backup_restore.h"
#include "file_util.h"
#include "folder_clean.h"
#include "parking_folder.h"

using namespace backup_detail;

bool InterruptedWorkPending() {
  return ParkingRecordPending() || PathExists(InstallPath(kNewBackupFolder)) ||
         !AsideBackupFolders().empty();
}

bool FinishInterruptedWork() {
  // The swap first: a restore finishes from the list of the backup that is in place.
  std::wstring kind, target;
  if (ReadParkingRecord(kind, target)) {
    const std::wstring parking = InstallPath(kParkingFolder);
    bool done = false;
    if (kind == kRestoreKind) {
      done = FinishRestore();
    } else if (kind == kReplaceKind) {
      done = RollBackReplace(target);
    } else if (kind == kDiscardKind) {
      DeleteParkingAfterSuccess(parking);
      done = true;
    }
    if (!done) {
      // A record this launcher cannot act on: what is parked is kept, never deleted.
      if (kind == kRestoreKind || kind == kReplaceKind) return false;
      if (FolderHoldsFiles(parking) && !KeepParkedFiles(parking)) return false;
    }
    DeleteDirectory(parking);
    if (!DropParkingRecord()) return false;
  }
  const std::wstring fresh = InstallPath(kNewBackupFolder);
  if (DirectoryExists(fresh)) {
    if (PathExists(JoinPath(fresh, kBackupInfoName))) return CommitNewBackup();
    // Cut short while it was being made: the old backup stands. A copy of a read-only file goes
    // too; one that stays is tried again by the next backup, which needs the name.
    DeleteFolderEvenReadOnly(fresh);
  }
  // A commit cut short between its renames, or one whose old backup could not all be deleted.
  const std::wstring backup = InstallPath(kBackupFolder);
  std::vector<std::wstring> aside = AsideBackupFolders();
  if (aside.empty()) return true;
  if (!PathExists(backup)) {
    // Only a commit whose new backup could not be renamed in, nor the old one back, leaves
    // no "Backup" and no new one: the old one put aside last is the one whose list was written
    // last.
    std::wstring last;
    FILETIME newest{};
    for (const std::wstring& folder : aside) {
      WIN32_FILE_ATTRIBUTE_DATA data;
      if (!::GetFileAttributesExW(JoinPath(folder, kListName).c_str(), GetFileExInfoStandard,
                                  &data)) {
        continue;
      }
      if (last.empty() || ::CompareFileTime(&data.ftLastWriteTime, &newest) > 0) {
        last = folder;
        newest = data.ftLastWriteTime;
      }
    }
    if (last.empty()) return true;  // nothing that could serve as a backup
    return ::MoveFileW(last.c_str(), backup.c_str()) != 0;
  }
  // Harmless where they stay; tried again at the next start.
  for (const std::wstring& folder : aside) DropBackupFolder(folder);
  return true;
}

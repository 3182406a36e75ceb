// What the backup, the replacement and the restore share: the folders and records below
// LauncherDirectory and the handling of the parking folder. Used by backup_*.cpp only.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace backup_detail {

extern const wchar_t kBackupFolder[];
// A new backup is built here and renamed to "Backup" once its list and record are written.
extern const wchar_t kNewBackupFolder[];
// The old backup while the new one takes its place ("backupold", or "backupold-N" when one of
// that name is left over and cannot be removed yet); deleted once the new one is "Backup".
extern const wchar_t kOldBackupFolder[];
extern const wchar_t kParkingFolder[];
extern const wchar_t kListName[];
extern const wchar_t kBackupInfoName[];
extern const wchar_t kRestoreKind[];
extern const wchar_t kReplaceKind[];
extern const wchar_t kDiscardKind[];

std::wstring InstallPath(const std::wstring& name);

// Creates the folders a file needs, once per folder within one step: a list names many files
// per folder, and every folder of a path is one system call each time it is asked for.
class ParentFolders {
 public:
  void MakeFor(const std::wstring& file);

 private:
  std::set<std::wstring> made_;
};

bool AllSafe(const std::vector<std::wstring>& names);

// "backuptemp.ini", beside "backuptemp" while files are parked in it: "restore"; "replace" and
// the target folder; or "discard" once a swap succeeded and what is parked only has to go. A run
// cut short leaves it, and the next run ends the swap from it (FinishInterruptedWork).
bool WriteParkingRecord(const std::wstring& kind, const std::wstring& target = std::wstring());
bool ReadParkingRecord(std::wstring& kind, std::wstring& target);
bool ParkingRecordPending();
// A record that stays would be acted on again by the next swap: failing to remove it is a
// failure of the step that ends with it.
bool DropParkingRecord();

// "backupinfo.ini" in a backup: the version whose update it undoes, then "restored".
bool WriteBackupInfo(const std::wstring& folder, const std::wstring& version, bool restored);
void ReadBackupInfo(const std::wstring& folder, std::wstring& version, bool& restored);

// True when anything but empty folders lies below folder (links count: they are never walked).
bool FolderHoldsFiles(const std::wstring& folder);

// A fresh, empty parking folder. A swap cut short is ended first; leftovers without a record
// (an earlier launcher's) are kept, never deleted.
bool PrepareParking(const std::wstring& parking);
// After a failed swap whose files all went back: whatever is still parked stays on disk under a
// kept name.
void CloseParkingAfterFailure(const std::wstring& parking);
// After a successful swap the parked files are the replaced originals and have to go.
void DeleteParkingAfterSuccess(const std::wstring& parking);
// Renames a parking folder that still holds files to a dated name that no step clears.
bool KeepParkedFiles(const std::wstring& parking);

// One budget of ten one-second waits for the whole list until each file can be opened with no
// sharing, that is, until nobody else holds it.
bool WaitUntilFree(const std::vector<std::wstring>& paths);

// The roads of FinishInterruptedWork, each in the file of the step it ends.
bool FinishRestore();
bool RollBackReplace(const std::wstring& recorded_target);
bool CommitNewBackup();
bool DropBackupFolder(const std::wstring& folder);
// Old backups left aside by commits ("backupold", "backupold-N"), as full paths.
std::vector<std::wstring> AsideBackupFolders();

}  // namespace backup_detail

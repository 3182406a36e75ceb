// Where the backup, the replacement and the restore keep their folders and records: all directly
// under LauncherDirectory. Used by backup_*.cpp and parking_*.cpp only.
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
// Written last into a new backup: its presence marks it complete.
extern const wchar_t kBackupInfoName[];

std::wstring InstallPath(const std::wstring& name);

// Creates the folders a file needs, once per folder within one step: a list names many files
// per folder, and every folder of a path is one system call each time it is asked for.
class ParentFolders {
 public:
  void MakeFor(const std::wstring& file);

 private:
  std::set<std::wstring> made_;
};

// Every name stays inside the installation (the lists are files on disk and the launcher runs
// elevated).
bool AllSafe(const std::vector<std::wstring>& names);

}  // namespace backup_detail

// Putting a complete new backup in the place of the old one, and the old ones left aside.
// Used by backup_*.cpp only.
#pragma once

#include <string>
#include <vector>

namespace backup_detail {

// Renames the old "Backup" aside, the new one ("backupnew") in, then deletes the old one. A step
// that fails, or a run cut short between them, leaves every complete backup on disk.
bool CommitNewBackup();
// Deletes a backup folder, its record first. True when it is gone.
bool DropBackupFolder(const std::wstring& folder);
// Old backups left aside by commits ("backupold", "backupold-N"), as full paths.
std::vector<std::wstring> AsideBackupFolders();

}  // namespace backup_detail

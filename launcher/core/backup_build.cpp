// Building a new backup beside the old one; backup_commit.cpp puts it in the old one's place.
#include <windows.h>

#include "backup.h"
#include "backup_commit.h"
#include "backup_layout.h"
#include "backup_records.h"
#include "durable_file.h"
#include "file_names.h"
#include "file_op_point.h"
#include "file_util.h"
#include "folder_clean.h"
#include "install_dir.h"

using namespace backup_detail;

bool BackupFiles(const std::vector<std::wstring>& names, const std::wstring& source_folder,
                 const std::wstring& backup_folder) {
  if (!AllSafe(names)) return false;
  FileManifest manifest(backup_folder + L"\\" + kListName, backup_folder, FileManifest::kWrite);
  bool ok = true;
  FlushBatch flushes;
  ParentFolders folders;
  // One copy per file, however the list spells it.
  for (const std::wstring& name : WithoutRepeatedFiles(names)) {
    const std::wstring source = JoinPath(source_folder, name);
    if (!PathExists(source)) continue;
    const std::wstring target = JoinPath(backup_folder, name);
    folders.MakeFor(target);
    FileOperationPoint();
    if (!::CopyFileW(source.c_str(), target.c_str(), FALSE) || !manifest.AddFile(name)) {
      ok = false;
      break;
    }
    flushes.Add(target);
  }
  // The copies are on disk before the list that names them; the list itself is flushed as it
  // is saved. Without its list a backup can never be restored: that is a failed backup.
  const bool flushed = flushes.Wait();
  if (ok && flushed && manifest.SaveManifest()) return true;
  DeleteFolderEvenReadOnly(backup_folder);
  return false;
}

bool CreateBackupFor(int enabled, const std::vector<VersionEntry>& entries,
                     const std::wstring& version) {
  if (!enabled) return false;
  std::vector<std::wstring> names;
  for (const VersionEntry& entry : entries) names.push_back(entry.name);
  const std::wstring fresh = InstallPath(kNewBackupFolder);
  // A leftover of a build cut short may hold read-only copies (a copy takes its source's
  // attribute): they go like any other, or no copy could be written over them.
  if (!DropBackupFolder(fresh)) return false;
  CreateDirectories(fresh, false);
  if (!BackupFiles(names, LauncherDirectory, fresh)) return false;
  if (!WriteBackupInfo(fresh, version, false)) {
    DeleteFolderEvenReadOnly(fresh);
    return false;
  }
  // Complete now: if it cannot take the old one's place yet, it stays for the next start.
  return CommitNewBackup();
}

BackupState ReadBackupState() {
  BackupState state;
  const std::wstring backup = InstallPath(kBackupFolder);
  const bool recorded = ReadBackupInfo(backup, state.version, state.restored);
  const std::wstring list = backup + L"\\" + kListName;
  if (!state.restored && PathExists(list)) {
    FileManifest manifest(list, backup, FileManifest::kRead);
    state.complete = manifest.VerifySizes() || (recorded && manifest.Entries().empty());
  }
  return state;
}

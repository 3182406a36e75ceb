// Building a new backup beside the old one and committing it in the old one's place.
#include <windows.h>

#include <algorithm>

#include "backup.h"
#include "backup_folders.h"
#include "durable_file.h"
#include "file_util.h"
#include "folder_clean.h"
#include "install_dir.h"
#include "scoped_find.h"

using namespace backup_detail;

namespace backup_detail {

bool DropBackupFolder(const std::wstring& folder) {
  // Its record goes first: a delete that stops half-way must not leave a folder that still
  // claims to be complete.
  if (!DeleteFileEvenReadOnly(JoinPath(folder, kBackupInfoName))) return false;
  return DeleteFolderEvenReadOnly(folder);
}

std::vector<std::wstring> AsideBackupFolders() {
  std::vector<std::wstring> folders;
  const std::wstring prefix = kOldBackupFolder;
  WIN32_FIND_DATAW entry;
  ScopedFind find(::FindFirstFileW(InstallPath(prefix + L"*").c_str(), &entry));
  if (!find.IsValid()) return folders;
  do {
    const std::wstring name = entry.cFileName;
    const bool numbered = name.size() > prefix.size() + 1 && name[prefix.size()] == L'-' &&
                          std::all_of(name.begin() + prefix.size() + 1, name.end(),
                                      [](wchar_t c) { return c >= L'0' && c <= L'9'; });
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && (name == prefix || numbered)) {
      folders.push_back(InstallPath(name));
    }
  } while (::FindNextFileW(find.Get(), &entry));
  return folders;
}

namespace {

// "backupold" when free, else the first free "backupold-N": an old backup left aside that will
// not go (a file in it held, or refused by its rights) must not stop the commit, which only
// needs a name to put "Backup" aside under.
std::wstring FreeAsideName() {
  const std::wstring base = InstallPath(kOldBackupFolder);
  if (!PathExists(base)) return base;
  for (int n = 2; n < 1000; ++n) {
    const std::wstring name = base + L"-" + std::to_wstring(n);
    if (!PathExists(name)) return name;
  }
  return std::wstring();
}

}  // namespace

// Puts the complete new backup in the place of the old one, which stays whole until then: the
// old one is renamed aside, the new one renamed in, and only then is the old one deleted. A
// step that fails, or a run cut short between them, leaves every complete backup on disk, and
// the next start goes on from there (FinishInterruptedWork). A rename fails while someone
// holds a file below the folder, which is common just after the copies were written.
bool CommitNewBackup() {
  const std::wstring backup = InstallPath(kBackupFolder);
  const std::wstring fresh = InstallPath(kNewBackupFolder);
  std::wstring aside;
  if (PathExists(backup)) {
    // With "Backup" in place, old ones left aside by earlier commits were already replaced.
    for (const std::wstring& old : AsideBackupFolders()) DropBackupFolder(old);
    aside = FreeAsideName();
    if (aside.empty() || !::MoveFileW(backup.c_str(), aside.c_str())) return false;
  }
  if (!::MoveFileW(fresh.c_str(), backup.c_str())) {
    if (!aside.empty()) ::MoveFileW(aside.c_str(), backup.c_str());  // else the next start does
    return false;
  }
  // The new backup is in place: what stays of the old ones is removed by a later start.
  for (const std::wstring& old : AsideBackupFolders()) DropBackupFolder(old);
  return true;
}

}  // namespace backup_detail

bool BackupFiles(const std::vector<std::wstring>& names, const std::wstring& source_folder,
                 const std::wstring& backup_folder) {
  if (!AllSafe(names)) return false;
  FileManifest manifest(backup_folder + L"\\" + kListName, backup_folder, FileManifest::kWrite);
  bool ok = true;
  FlushBatch flushes;
  ParentFolders folders;
  for (const std::wstring& name : names) {
    const std::wstring source = JoinPath(source_folder, name);
    if (!PathExists(source)) continue;
    const std::wstring target = JoinPath(backup_folder, name);
    folders.MakeFor(target);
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

bool CreateBackup(int enabled, const std::vector<VersionEntry>& entries) {
  return CreateBackupFor(enabled, entries, std::wstring());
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
  ReadBackupInfo(backup, state.version, state.restored);
  const std::wstring list = backup + L"\\" + kListName;
  if (!state.restored && PathExists(list)) {
    FileManifest manifest(list, backup, FileManifest::kRead);
    // A backup of nothing (no listed file was installed) is complete too.
    state.complete = manifest.Entries().empty() || manifest.VerifySizes();
  }
  return state;
}

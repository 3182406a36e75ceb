// Committing a new backup in the old one's place.
#include "backup_commit.h"

#include <windows.h>

#include <algorithm>

#include "backup_layout.h"
#include "backup_records.h"
#include "file_op_point.h"
#include "file_util.h"
#include "folder_clean.h"
#include "scoped_find.h"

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
    FileOperationPoint();
    if (aside.empty() || !::MoveFileW(backup.c_str(), aside.c_str())) return false;
  }
  FileOperationPoint();
  if (!::MoveFileW(fresh.c_str(), backup.c_str())) {
    if (!aside.empty()) ::MoveFileW(aside.c_str(), backup.c_str());  // else the next start does
    return false;
  }
  // The new backup is in place: what stays of the old ones is removed by a later start.
  for (const std::wstring& old : AsideBackupFolders()) DropBackupFolder(old);
  return true;
}

}  // namespace backup_detail

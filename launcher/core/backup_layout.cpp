/*
 * Defines the backup folder and list names, and the helpers that place names under
 * LauncherDirectory, make a file's parent folders once per folder, and reject any unsafe relative
 * name.
 */
#include "backup_layout.h"

#include "file_util.h"
#include "install_dir.h"

namespace backup_detail {

const wchar_t kBackupFolder[] = L"Backup";
const wchar_t kNewBackupFolder[] = L"backupnew";
const wchar_t kOldBackupFolder[] = L"backupold";
const wchar_t kParkingFolder[] = L"backuptemp";
const wchar_t kListName[] = L"checkinfo.lst";
const wchar_t kBackupInfoName[] = L"backupinfo.ini";

std::wstring InstallPath(const std::wstring& name) { return JoinPath(LauncherDirectory, name); }

void ParentFolders::MakeFor(const std::wstring& file) {
  const size_t cut = file.find_last_of(L"\\/");
  // A name with no slash has no folder to make; a folder already in made_ was asked for earlier by
  // this object.
  if (cut == std::wstring::npos || !made_.insert(file.substr(0, cut)).second) return;
  CreateDirectories(file, true);
}

bool AllSafe(const std::vector<std::wstring>& names) {
  for (const std::wstring& name : names) {
    if (!IsSafeRelativePath(name)) return false;
  }
  return true;
}

}  // namespace backup_detail

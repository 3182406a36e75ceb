// The restore of an update when the backup is damaged: "Backup" deleted by a user to free space,
// or a copy in it removed or cut by a cleaner.
#include <windows.h>

#include "backup.h"
#include "backup_layout.h"
#include "base/scoped_handle.h"
#include "file_util.h"

using namespace backup_detail;

namespace {

// Another program has the file open without sharing it for reading (a virus scanner, a backup
// tool, an archiver the user opened it with). Any other failure to open it (a folder in its
// place, access refused for good) would keep failing: such a copy is lost, not held.
bool HeldByAnotherProgram(const std::wstring& path) {
  kit::ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.IsValid()) return false;
  const DWORD error = ::GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

}  // namespace

bool RestoreWhatTheBackupHolds(RestoreLoss& loss) {
  loss = RestoreLoss();
  const std::wstring backup = InstallPath(kBackupFolder);
  const std::wstring list = backup + L"\\" + kListName;
  if (!PathExists(list)) {
    loss.no_list = true;
    loss.nothing_put_back = true;
    return true;
  }
  FileManifest manifest(list, backup, FileManifest::kRead);
  if (!manifest.Loaded()) return false;  // there but not readable now: held, not lost
  if (manifest.VerifySizes()) return RestoreBackupFiles();
  if (manifest.Entries().empty()) {
    // A backup of nothing when its record says it was written whole; otherwise a list cut short.
    if (RestoreBackupFiles()) return true;
    loss.no_list = true;
    loss.nothing_put_back = true;
    return true;
  }
  std::vector<ManifestEntry> whole;
  for (const ManifestEntry& entry : manifest.Entries()) {
    const bool safe = IsSafeRelativePath(entry.name);
    const std::wstring copy = safe ? JoinPath(backup, entry.name) : std::wstring();
    const long long size = safe ? FileSizeOf(copy) : -1;
    // A held copy is not lost, and a list cut down without it would leave it out for good.
    // Nothing moves; the next start tries again.
    if (safe && size < 0 && HeldByAnotherProgram(copy)) {
      const std::wstring line = L"client files: the backup copy of \"" + entry.name +
                                L"\" is held by another program; the restore waits for the "
                                L"next start\n";
      ::OutputDebugStringW(line.c_str());
      return false;
    }
    if (safe && size == entry.size) {
      whole.push_back(entry);
    } else {
      loss.names.push_back(entry.name);
    }
  }
  if (whole.empty()) {
    // The backup stays as it is: the next backup replaces it.
    loss.nothing_put_back = true;
    return true;
  }
  // From here the list names only what goes back, so a restore cut short and finished by the
  // next start never moves a copy that is not whole.
  if (!ReplaceManifest(list, whole)) return false;
  return RestoreBackupFiles();
}

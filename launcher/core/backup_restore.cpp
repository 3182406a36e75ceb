// Putting the backup's copies back into the installation, through the parking folder, and
// finishing a restore that was cut short.
#include <windows.h>

#include "backup.h"
#include "backup_layout.h"
#include "backup_records.h"
#include "backup_restore.h"
#include "file_move.h"
#include "file_util.h"
#include "file_wait.h"
#include "folder_clean.h"
#include "install_dir.h"
#include "parking_folder.h"
#include "version_file.h"

using namespace backup_detail;

namespace {

// Moves each name from one folder to the other, never replacing, trying every one: an undo
// that stopped at its first failure would leave the later names missing. True when all moved.
bool MoveEach(const std::wstring& from_folder, const std::wstring& to_folder,
              const std::vector<std::wstring>& names) {
  bool all = true;
  ParentFolders folders;
  for (const std::wstring& name : names) {
    const std::wstring to = JoinPath(to_folder, name);
    folders.MakeFor(to);
    if (!MoveFileDurably(JoinPath(from_folder, name), to, false)) all = false;
  }
  return all;
}

// Every copy of the backup is in place: record that in the backup, with the installed version.
// Whatever version the backup was made for, the files are now as before the installed one's
// update (a backup left by a cut-short update to a newer version was made after the installed
// one's was restored), and "version.ini" still names the installed one.
bool EndRestore(bool parked) {
  const std::wstring backup = InstallPath(kBackupFolder);
  std::wstring version;
  bool restored = false;
  if (!ReadVersionIni(InstallPath(L"version.ini"), version)) {
    ReadBackupInfo(backup, version, restored);
  }
  if (!WriteBackupInfo(backup, version, true)) return false;
  if (!parked) return true;
  DeleteParkingAfterSuccess(InstallPath(kParkingFolder));
  return DropParkingRecord();
}

// A restore that failed puts every file back where it was: the copies moved in go back into
// "Backup", then the parked installed files into their places. Only when all are back is the
// record dropped; otherwise it stays, and the next start finishes the restore from what is where
// (FinishRestore), so that no name is left missing.
bool UndoRestore(const std::vector<std::wstring>& parked,
                 const std::vector<std::wstring>& moved_in) {
  const std::wstring backup = InstallPath(kBackupFolder);
  const std::wstring parking = InstallPath(kParkingFolder);
  const bool copies_back = MoveEach(LauncherDirectory, backup, moved_in);
  const bool installed_back = MoveEach(parking, LauncherDirectory, parked);
  if (copies_back && installed_back) {
    CloseParkingAfterFailure(parking);
    DropParkingRecord();
  }
  return false;
}

// Every parked installed file whose place is empty goes back: a copy that will not come (gone
// with the backup, or never whole) must not take the installed file with it. True when all went.
bool PutBackParkedWithoutReplacement(const std::vector<std::wstring>& names) {
  const std::wstring parking = InstallPath(kParkingFolder);
  std::vector<std::wstring> back;
  for (const std::wstring& name : names) {
    if (PathExists(JoinPath(parking, name)) && !PathExists(JoinPath(LauncherDirectory, name))) {
      back.push_back(name);
    }
  }
  return MoveEach(parking, LauncherDirectory, back);
}

// A restore cut short whose list went since (the whole "Backup" deleted to free space, or the
// list alone): nothing tells which copies belong to it, so it is undone from what is on disk.
// Every file in the parking folder was an installed file; where a copy has moved into its place
// already, that copy goes back into "Backup" (the only copy of that file: the list is gone, and
// the update that runs next treats "Backup" as holding none), then the parked file goes back.
// Nothing is deleted; the record is dropped only when every file is back.
bool UndoRestoreWithoutList() {
  const std::wstring backup = InstallPath(kBackupFolder);
  const std::wstring parking = InstallPath(kParkingFolder);
  std::vector<std::wstring> parked;
  ListFiles(parking, std::wstring(), parked);
  bool all = true;
  ParentFolders folders;
  for (const std::wstring& name : parked) {
    const std::wstring park = JoinPath(parking, name);
    if (IsPartialCopy(name)) {
      // A move to another volume cut short: its source is still where it was.
      if (!DeleteFileEvenReadOnly(park)) all = false;
      continue;
    }
    const std::wstring installed = JoinPath(LauncherDirectory, name);
    if (PathExists(installed)) {
      const std::wstring copy = JoinPath(backup, name);
      folders.MakeFor(copy);
      if (!MoveFileDurably(installed, copy, false)) {
        all = false;
        continue;
      }
    }
    if (!MoveFileDurably(park, installed, false)) all = false;
  }
  if (!all) return false;
  DeleteDirectory(parking);
  ::OutputDebugStringW(
      L"client files: a restore cut short lost the list of its backup; the installed files it "
      L"had moved aside are back, and the copies it had moved in are kept in \"Backup\"\n");
  return DropParkingRecord();
}

}  // namespace

namespace backup_detail {

// A restore cut short is finished rather than undone: the update wants it anyway, and the list
// of the backup tells for every name where its files are. A copy still in "Backup" has not
// moved in yet; the installed file it replaces is parked first unless it already was. When a
// copy cannot move in, every parked file whose copy is still in "Backup" goes back, so the
// installation lacks no file; the record stays for the next start.
bool FinishRestore() {
  const std::wstring backup = InstallPath(kBackupFolder);
  const std::wstring parking = InstallPath(kParkingFolder);
  const std::wstring list = backup + L"\\" + kListName;
  if (!PathExists(list)) return UndoRestoreWithoutList();
  FileManifest manifest(list, backup, FileManifest::kRead);
  // There but not readable now (held): nothing is decided from an empty list.
  if (!manifest.Loaded()) return false;
  std::vector<std::wstring> names;
  manifest.ListNames(names);
  if (!AllSafe(names)) return false;
  std::vector<std::wstring> pending;
  std::vector<std::wstring> to_move;
  for (const std::wstring& name : names) {
    const std::wstring copy = JoinPath(backup, name);
    if (!PathExists(copy)) continue;
    pending.push_back(name);
    to_move.push_back(copy);
    const std::wstring installed = JoinPath(LauncherDirectory, name);
    if (PathExists(installed) && !PathExists(JoinPath(parking, name))) {
      to_move.push_back(installed);
    }
  }
  // A copy that could not move in: the installed file parked for it goes back in its place.
  auto put_back_parked = [&] {
    std::vector<std::wstring> back;
    for (const std::wstring& name : pending) {
      if (PathExists(JoinPath(backup, name)) && !PathExists(JoinPath(LauncherDirectory, name)) &&
          PathExists(JoinPath(parking, name))) {
        back.push_back(name);
      }
    }
    MoveEach(parking, LauncherDirectory, back);
  };
  // As in the restore itself: nothing is parked while a file it would move is held.
  if (!WaitUntilFree(to_move)) {
    put_back_parked();
    return false;
  }
  for (const std::wstring& name : pending) {
    const std::wstring copy = JoinPath(backup, name);
    const std::wstring installed = JoinPath(LauncherDirectory, name);
    const std::wstring parked = JoinPath(parking, name);
    if (PathExists(installed) && !PathExists(parked)) {
      CreateDirectories(parked, true);
      if (!MoveFileDurably(installed, parked, false)) {
        put_back_parked();
        return false;
      }
    }
    CreateDirectories(installed, true);
    if (!MoveFileDurably(copy, installed, true)) {
      put_back_parked();
      return false;
    }
  }
  // A listed copy gone from "Backup" since the restore was cut short never comes: the file
  // parked for it goes back before the parking folder is emptied.
  if (!PutBackParkedWithoutReplacement(names)) return false;
  return EndRestore(true);
}

}  // namespace backup_detail

bool RestoreBackupFiles() {
  const std::wstring backup = InstallPath(kBackupFolder);
  FileManifest manifest(backup + L"\\" + kListName, backup, FileManifest::kRead);
  std::wstring version;
  bool restored = false;
  // A list is empty when no file the update replaced was installed before it (a sub-version
  // that only adds files): with the record written after it, that is a backup of nothing and
  // there is nothing to put back. Without the record the list may have been cut short.
  if (manifest.Entries().empty() && PathExists(backup + L"\\" + kListName) &&
      ReadBackupInfo(backup, version, restored) && !restored) {
    return EndRestore(false);
  }
  if (!manifest.VerifySizes()) return false;
  std::vector<std::wstring> names;
  manifest.ListNames(names);

  std::vector<std::wstring> installed;
  for (const std::wstring& name : names) installed.push_back(JoinPath(LauncherDirectory, name));
  if (!WaitUntilFree(installed)) return false;

  const std::wstring parking = InstallPath(kParkingFolder);
  if (!PrepareParking(parking)) return false;
  if (!WriteParkingRecord(kRestoreKind)) {
    DeleteDirectory(parking);
    return false;
  }
  // The installed files move out of the way, then the copies move in; each list says what an
  // undo has to move back.
  std::vector<std::wstring> parked;
  ParentFolders parking_folders;
  for (const std::wstring& name : names) {
    const std::wstring installed_path = JoinPath(LauncherDirectory, name);
    // A file gone from the installation (quarantined, deleted by hand) has nothing to park:
    // its copy goes back all the same.
    if (!PathExists(installed_path)) continue;
    const std::wstring park = JoinPath(parking, name);
    parking_folders.MakeFor(park);
    if (!MoveFileDurably(installed_path, park, false)) return UndoRestore(parked, {});
    parked.push_back(name);
  }
  std::vector<std::wstring> moved_in;
  ParentFolders install_folders;
  for (const std::wstring& name : names) {
    const std::wstring installed_path = JoinPath(LauncherDirectory, name);
    install_folders.MakeFor(installed_path);
    if (!MoveFileDurably(JoinPath(backup, name), installed_path, false)) {
      return UndoRestore(parked, moved_in);
    }
    moved_in.push_back(name);
  }
  return EndRestore(true);
}

// Copying new files over the installed ones, each replaced file parked so that a failure, or a
// run cut short, can put every one back.
#include <windows.h>

#include "backup.h"
#include "backup_layout.h"
#include "backup_records.h"
#include "backup_replace.h"
#include "durable_file.h"
#include "file_move.h"
#include "file_names.h"
#include "file_op_point.h"
#include "file_util.h"
#include "folder_clean.h"
#include "install_dir.h"
#include "parking_folder.h"

using namespace backup_detail;

namespace {

// Puts every parked name back over the copy installed in the meantime, trying each, so that
// one that cannot go back does not strand the others. The new copy may carry the read-only
// attribute of its source; it is ours to replace. A partial copy (a move to another volume cut
// short) is dropped: its source, the installed file, was never given up. True when all went.
bool PutParkedBack(const std::wstring& parking, const std::wstring& target_folder,
                   const std::vector<std::wstring>& names) {
  bool all = true;
  ParentFolders folders;
  for (const std::wstring& name : names) {
    const std::wstring parked = JoinPath(parking, name);
    if (IsPartialCopy(name)) {
      if (!DeleteFileEvenReadOnly(parked)) all = false;
      continue;
    }
    const std::wstring target = JoinPath(target_folder, name);
    folders.MakeFor(target);
    if (!MoveFileDurably(parked, target, true) &&
        !(LiftReadOnly(target) && MoveFileDurably(parked, target, true))) {
      all = false;
    }
  }
  return all;
}

}  // namespace

namespace backup_detail {

// A replacement cut short: every parked file goes back over whatever was copied in its place,
// which puts the installation back as it was before (a name that had no installed file keeps
// its new copy, as in a roll-back after a failure). The update then runs again from the start.
bool RollBackReplace(const std::wstring& recorded_target) {
  const std::wstring parking = InstallPath(kParkingFolder);
  // The record is a file anyone who can write to the installation could have written, and this
  // runs elevated: parked files only ever go back into the installation. A replacement into
  // some other folder is not rolled back from the record; its parked files are kept instead.
  if (!recorded_target.empty() && !IsSafeRelativePath(recorded_target)) {
    return KeepParkedFiles(parking);
  }
  const std::wstring target_folder = JoinPath(LauncherDirectory, recorded_target);
  std::vector<std::wstring> parked;
  ListFiles(parking, std::wstring(), parked);
  if (!PutParkedBack(parking, target_folder, parked)) return false;
  DeleteDirectory(parking);
  return DropParkingRecord();
}

}  // namespace backup_detail

bool ReplaceFiles(const std::wstring& source_folder, const std::wstring& target_folder,
                  const std::vector<std::wstring>& listed) {
  if (!AllSafe(listed)) return false;
  // A file listed twice would find its own new copy in its place the second time, and the parked
  // original in the way of parking that copy: the whole replacement would fail every time.
  const std::vector<std::wstring> names = WithoutRepeatedFiles(listed);
  const std::wstring parking = JoinPath(LauncherDirectory, kParkingFolder);
  if (!PrepareParking(parking)) return false;
  // The target is recorded relative to the installation (nothing for the installation itself):
  // an installation moved to another folder before the next start is rolled back where it is.
  const std::wstring installation = ToBackslashes(LauncherDirectory);
  std::wstring target = ToBackslashes(JoinPath(target_folder, L""));
  if (target.compare(0, installation.size(), installation) == 0) {
    target.erase(0, installation.size());
  }
  if (!WriteParkingRecord(kReplaceKind, target)) {
    DeleteDirectory(parking);
    return false;
  }
  std::vector<std::wstring> parked;
  FlushBatch flushes;
  ParentFolders folders;
  bool ok = true;
  for (const std::wstring& name : names) {
    const std::wstring source = JoinPath(source_folder, name);
    const std::wstring target = JoinPath(target_folder, name);
    const std::wstring park = JoinPath(parking, name);
    folders.MakeFor(target);
    folders.MakeFor(park);
    if (PathExists(target)) {
      if (!MoveFileDurably(target, park, false)) {
        ok = false;
        break;
      }
      parked.push_back(name);
    }
    FileOperationPoint();
    if (!::CopyFileW(source.c_str(), target.c_str(), FALSE)) {
      ok = false;
      break;
    }
    flushes.Add(target);
  }
  // The new files are on disk before the parked ones are given up (and before the caller
  // records the version); from then on the parked files are only to go, even if this run is
  // cut short.
  // Waited for either way: no flush may still hold a file that a roll-back moves.
  const bool flushed = flushes.Wait();
  if (ok && flushed && WriteParkingRecord(kDiscardKind)) {
    DeleteParkingAfterSuccess(parking);
    return DropParkingRecord();
  }
  // A file that did not go back keeps the record, so the next start tries again.
  if (!PutParkedBack(parking, target_folder, parked)) return false;
  CloseParkingAfterFailure(parking);
  DropParkingRecord();
  return false;
}

#include "backup.h"

#include <windows.h>

#include <io.h>

#include <climits>
#include <cstdio>
#include <set>

#include "durable_file.h"
#include "file_util.h"
#include "install_dir.h"
#include "scoped_find.h"
#include "base/scoped_handle.h"
#include "text_util.h"

const wchar_t kKeptFolderPrefix[] = L"backupkept-";

namespace {

const wchar_t kBackupFolder[] = L"Backup";
// A new backup is built here and renamed to "Backup" once its list and record are written.
const wchar_t kNewBackupFolder[] = L"backupnew";
// The old backup while the new one takes its place; deleted once the new one is "Backup".
const wchar_t kOldBackupFolder[] = L"backupold";
const wchar_t kParkingFolder[] = L"backuptemp";
const wchar_t kListName[] = L"checkinfo.lst";
// In "Backup" (and "backupnew"): the version whose update the backup undoes, then "restored"
// once its copies were put back. Written last into a new backup: its presence marks it complete.
const wchar_t kBackupInfoName[] = L"backupinfo.ini";
const wchar_t kRestoredMark[] = L"restored";
// Beside "backuptemp" while files are parked in it: "restore"; "replace" and the target folder;
// or "discard" once a swap succeeded and what is parked only has to go. A run cut short leaves
// it, and the next run ends the swap from it (FinishInterruptedWork).
const wchar_t kParkingRecord[] = L"backuptemp.ini";
const wchar_t kRestoreKind[] = L"restore";
const wchar_t kReplaceKind[] = L"replace";
const wchar_t kDiscardKind[] = L"discard";

std::wstring InstallPath(const wchar_t* name) { return JoinPath(LauncherDirectory, name); }

// Creates the folders a file needs, once per folder within one step: a list names many files
// per folder, and every folder of a path is one system call each time it is asked for.
class ParentFolders {
 public:
  void MakeFor(const std::wstring& file) {
    const size_t cut = file.find_last_of(L"\\/");
    if (cut == std::wstring::npos || !made_.insert(file.substr(0, cut)).second) return;
    CreateDirectories(file, true);
  }

 private:
  std::set<std::wstring> made_;
};

std::vector<std::wstring> TextLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  SplitStringW(text, L"\n", lines);
  for (std::wstring& line : lines) TrimRight(line, L"\r");
  return lines;
}

bool WriteLines(const std::wstring& path, const std::vector<std::wstring>& lines) {
  std::string text;
  for (const std::wstring& line : lines) {
    std::string utf8;
    WideToUtf8(line, utf8);
    text += utf8 + "\n";
  }
  return WriteTextFileAtomically(path, text);
}

bool WriteParkingRecord(const std::wstring& kind, const std::wstring& target = std::wstring()) {
  std::vector<std::wstring> lines{kind};
  if (!target.empty()) lines.push_back(target);
  return WriteLines(InstallPath(kParkingRecord), lines);
}

bool ReadParkingRecord(std::wstring& kind, std::wstring& target) {
  std::wstring text;
  if (!ReadTextFileW(InstallPath(kParkingRecord), text)) return false;
  const std::vector<std::wstring> lines = TextLines(text);
  kind = lines.empty() ? std::wstring() : lines[0];
  target = lines.size() > 1 ? lines[1] : std::wstring();
  return true;
}

// A record that stays would be acted on again by the next swap: failing to remove it is a
// failure of the step that ends with it.
bool DropParkingRecord() {
  const std::wstring record = InstallPath(kParkingRecord);
  return ::DeleteFileW(record.c_str()) || !PathExists(record);
}

// Every move of an installed or parked file, out of the way and back alike: a folder of the
// installation may be a junction to another drive, where the system copies and deletes.
bool MoveFileAcrossVolumes(const std::wstring& from, const std::wstring& to, bool replace) {
  DWORD flags = MOVEFILE_COPY_ALLOWED;
  if (replace) flags |= MOVEFILE_REPLACE_EXISTING;
  return ::MoveFileExW(from.c_str(), to.c_str(), flags) != 0;
}

bool WriteBackupInfo(const std::wstring& folder, const std::wstring& version, bool restored) {
  std::vector<std::wstring> lines{version};
  if (restored) lines.push_back(kRestoredMark);
  return WriteLines(JoinPath(folder, kBackupInfoName), lines);
}

void ReadBackupInfo(const std::wstring& folder, std::wstring& version, bool& restored) {
  version.clear();
  restored = false;
  std::wstring text;
  if (!ReadTextFileW(JoinPath(folder, kBackupInfoName), text)) return;
  // SplitStringW drops empty pieces: an empty version line leaves "restored" first.
  for (const std::wstring& line : TextLines(text)) {
    if (line == kRestoredMark) {
      restored = true;
    } else if (version.empty()) {
      version = line;
    }
  }
}

bool AllSafe(const std::vector<std::wstring>& names) {
  for (const std::wstring& name : names) {
    if (!IsSafeRelativePath(name)) return false;
  }
  return true;
}

// True when anything but empty folders lies below folder (links count: they are never walked).
bool FolderHoldsFiles(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  ScopedFind find(::FindFirstFileW((folder + L"\\*.*").c_str(), &entry));
  if (!find.IsValid()) return false;
  bool holds = false;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const bool dir = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    holds = !dir || link || FolderHoldsFiles(folder + L"\\" + name);
  } while (!holds && ::FindNextFileW(find.Get(), &entry));
  return holds;
}

// Every file below folder, as paths relative to it ("sub\\name").
void ListFiles(const std::wstring& folder, const std::wstring& prefix,
               std::vector<std::wstring>& out) {
  WIN32_FIND_DATAW entry;
  ScopedFind find(::FindFirstFileW((folder + L"\\*.*").c_str(), &entry));
  if (!find.IsValid()) return;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring relative = prefix.empty() ? name : prefix + L"\\" + name;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      ListFiles(folder + L"\\" + name, relative, out);
    } else {
      out.push_back(relative);
    }
  } while (::FindNextFileW(find.Get(), &entry));
}

void ClearReadOnly(const std::wstring& folder) {
  std::vector<std::wstring> files;
  ListFiles(folder, std::wstring(), files);
  for (const std::wstring& name : files) {
    const std::wstring child = folder + L"\\" + name;
    const DWORD attributes = ::GetFileAttributesW(child.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !(attributes & FILE_ATTRIBUTE_READONLY)) {
      continue;
    }
    ::SetFileAttributesW(child.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
}

// Renames a parking folder that still holds someone's files to a dated name that no step
// clears, so that a later run cannot delete the only copy of a replaced file.
bool KeepParkedFiles(const std::wstring& parking) {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  wchar_t stamp[32];
  swprintf(stamp, 32, L"%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
           now.wMinute, now.wSecond);
  const std::wstring base = JoinPath(LauncherDirectory, kKeptFolderPrefix + std::wstring(stamp));
  for (int n = 1; n < 1000; ++n) {
    const std::wstring kept = n == 1 ? base : base + L"-" + std::to_wstring(n);
    if (PathExists(kept)) continue;
    return ::MoveFileW(parking.c_str(), kept.c_str()) != 0;
  }
  return false;
}

// A fresh, empty parking folder. A swap cut short is ended first; leftovers without a record
// (an earlier launcher's) are kept, never deleted.
bool PrepareParking(const std::wstring& parking) {
  if (!FinishInterruptedWork()) return false;
  if (FolderHoldsFiles(parking) && !KeepParkedFiles(parking)) return false;
  DeleteDirectory(parking);
  CreateDirectories(parking, false);
  return DirectoryExists(parking);
}

// After a failed swap: whatever could not go back stays on disk under a kept name.
void CloseParkingAfterFailure(const std::wstring& parking) {
  if (FolderHoldsFiles(parking)) {
    KeepParkedFiles(parking);  // on failure the files stay in "backuptemp", kept by PrepareParking
  } else {
    DeleteDirectory(parking);
  }
}

// Puts a parked file back over the copy installed in the meantime. The new copy may carry the
// read-only attribute of its source; it is ours to replace.
bool MoveParkedBack(const std::wstring& parked, const std::wstring& target) {
  if (MoveFileAcrossVolumes(parked, target, true)) return true;
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  ::SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  return MoveFileAcrossVolumes(parked, target, true);
}

// After a successful swap the parked files are the replaced originals and have to go; one
// that carried the read-only attribute would otherwise stay and be kept by the next run.
void DeleteParkingAfterSuccess(const std::wstring& parking) {
  if (DeleteDirectory(parking)) return;
  ClearReadOnly(parking);
  DeleteDirectory(parking);
}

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
  bool all = true;
  for (const std::wstring& name : parked) {
    const std::wstring target = JoinPath(target_folder, name);
    CreateDirectories(target, true);
    if (!MoveParkedBack(JoinPath(parking, name), target)) all = false;
  }
  if (!all) return false;
  DeleteDirectory(parking);
  return DropParkingRecord();
}

// Every copy of the backup is in place: record that in the backup, with the installed version.
// Whatever version the backup was made for, the files are now as before the installed one's
// update (a backup left by a cut-short update to a newer version was made after the installed
// one's was restored), and "version.ini" still names the installed one.
bool EndRestore() {
  const std::wstring backup = InstallPath(kBackupFolder);
  std::wstring version;
  bool restored = false;
  if (!ReadVersionIni(InstallPath(L"version.ini"), version)) {
    ReadBackupInfo(backup, version, restored);
  }
  if (!WriteBackupInfo(backup, version, true)) return false;
  DeleteParkingAfterSuccess(InstallPath(kParkingFolder));
  return DropParkingRecord();
}

// Installed files are opened for reading and writing, as the game would; a backup copy only as
// a move needs it, since it may carry the read-only attribute of the file it was copied from.
struct ExclusiveOpen {
  std::wstring path;
  DWORD access;
};

// Opens the file with no sharing to learn that nobody else holds it.
bool CanOpenExclusively(const ExclusiveOpen& open) {
  kit::ScopedHandle file(::CreateFileW(open.path.c_str(), open.access, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.IsValid();
}

// One budget of ten one-second waits for the whole list: a game still closing gets time to
// let go of its files, a file that stays held ends the restore before anything moves.
bool WaitUntilFree(const std::vector<ExclusiveOpen>& opens) {
  int failures = 0;
  for (const ExclusiveOpen& open : opens) {
    while (!CanOpenExclusively(open)) {
      if (++failures > 10) return false;
      ::Sleep(1000);
    }
  }
  return true;
}

// A restore cut short is finished rather than undone: the update wants it anyway, and the list
// of the backup tells for every name where its files are. A copy still in "Backup" has not
// moved in yet; the installed file it replaces is parked first unless it already was. When a
// copy cannot move in, every parked file whose copy is still in "Backup" goes back, so the
// installation lacks no file; the record stays for the next start.
bool FinishRestore() {
  const std::wstring backup = InstallPath(kBackupFolder);
  const std::wstring parking = InstallPath(kParkingFolder);
  FileManifest manifest(backup + L"\\" + kListName, backup, FileManifest::kRead);
  std::vector<std::wstring> names;
  manifest.ListNames(names);
  if (!AllSafe(names)) return false;
  std::vector<std::wstring> pending;
  std::vector<ExclusiveOpen> to_move;
  for (const std::wstring& name : names) {
    const std::wstring copy = JoinPath(backup, name);
    if (!PathExists(copy)) continue;
    pending.push_back(name);
    to_move.push_back({copy, GENERIC_READ | DELETE});
    const std::wstring installed = JoinPath(LauncherDirectory, name);
    if (PathExists(installed) && !PathExists(JoinPath(parking, name))) {
      to_move.push_back({installed, GENERIC_READ | GENERIC_WRITE});
    }
  }
  auto put_back_parked = [&] {
    for (const std::wstring& name : pending) {
      const std::wstring installed = JoinPath(LauncherDirectory, name);
      const std::wstring parked = JoinPath(parking, name);
      if (!PathExists(JoinPath(backup, name)) || PathExists(installed) || !PathExists(parked)) {
        continue;
      }
      CreateDirectories(installed, true);
      MoveFileAcrossVolumes(parked, installed, false);
    }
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
      if (!MoveFileAcrossVolumes(installed, parked, false)) {
        put_back_parked();
        return false;
      }
    }
    CreateDirectories(installed, true);
    if (!MoveFileAcrossVolumes(copy, installed, true)) {
      put_back_parked();
      return false;
    }
  }
  return EndRestore();
}

// Removes a backup folder that is not (or no longer) the one in use. Its record goes first:
// a delete that stops half-way must not leave a folder that still claims to be complete.
bool DropBackupFolder(const std::wstring& folder) {
  const std::wstring info = JoinPath(folder, kBackupInfoName);
  if (!::DeleteFileW(info.c_str()) && PathExists(info)) return false;
  return DeleteDirectory(folder) || !PathExists(folder);
}

// Puts the complete new backup in the place of the old one, which stays whole until then: the
// old one is renamed aside, the new one renamed in, and only then is the old one deleted. A
// step that fails, or a run cut short between them, leaves every complete backup on disk, and
// the next start goes on from there (FinishInterruptedWork). A rename fails while someone
// holds a file below the folder, which is common just after the copies were written.
bool CommitNewBackup() {
  const std::wstring backup = InstallPath(kBackupFolder);
  const std::wstring fresh = InstallPath(kNewBackupFolder);
  const std::wstring old = InstallPath(kOldBackupFolder);
  // With "Backup" in place, an old one left aside by an earlier commit was already replaced.
  if (PathExists(old) && PathExists(backup) && !DropBackupFolder(old)) return false;
  if (PathExists(backup) && !::MoveFileW(backup.c_str(), old.c_str())) return false;
  if (!::MoveFileW(fresh.c_str(), backup.c_str())) {
    if (PathExists(old)) ::MoveFileW(old.c_str(), backup.c_str());  // else the next start does
    return false;
  }
  // The new backup is in place: what of the old one stays is removed by the next start.
  if (PathExists(old)) DropBackupFolder(old);
  return true;
}

}  // namespace

int FileSizeOf(const std::wstring& path) {
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (!file) return -1;
  long long size = -1;
  if (_fseeki64(file, 0, SEEK_END) == 0) size = _ftelli64(file);
  fclose(file);
  if (size < 0 || size > INT_MAX) return -1;
  return static_cast<int>(size);
}

FileManifest::FileManifest(const std::wstring& list_path, const std::wstring& base_folder,
                           int mode)
    : mode_(mode), list_path_(list_path), base_folder_(base_folder) {
  if (mode_ == kRead) LoadManifest();
}

FileManifest::~FileManifest() {
  if (mode_ == kWrite && !saved_) SaveManifest();
}

bool FileManifest::AddFile(const std::wstring& name) {
  if (mode_ != kWrite) return false;
  const int size = FileSizeOf(base_folder_ + L"/" + name);
  if (size < 0) return false;
  entries_.push_back(ManifestEntry{name, size});
  return true;
}

bool FileManifest::VerifySizes() const {
  if (mode_ != kRead || entries_.empty()) return false;
  for (const ManifestEntry& entry : entries_) {
    // The list is a file on disk and the restore runs elevated: a name that could leave the
    // installation fails the whole restore before anything moves.
    if (!IsSafeRelativePath(entry.name)) return false;
    const int size = FileSizeOf(base_folder_ + L"/" + entry.name);
    if (size < 0 || size != entry.size) return false;
  }
  return true;
}

int FileManifest::ListNames(std::vector<std::wstring>& names) const {
  for (const ManifestEntry& entry : entries_) names.push_back(entry.name);
  return static_cast<int>(entries_.size());
}

void FileManifest::LoadManifest() {
  entries_.clear();
  std::wstring text;
  if (!ReadTextFileW(list_path_, text)) return;
  std::vector<std::wstring> lines;
  SplitStringW(text, L"\n", lines);
  for (const std::wstring& line : lines) {
    std::vector<std::wstring> fields;
    SplitStringW(line, L" ", fields);
    if (fields.size() < 2) continue;
    entries_.push_back(ManifestEntry{fields[0], _wtoi(fields[1].c_str())});
  }
}

bool FileManifest::SaveManifest() {
  saved_ = true;
  FILE* file = _wfopen(list_path_.c_str(), L"w");
  if (!file) return false;
  bool ok = true;
  for (const ManifestEntry& entry : entries_) {
    std::string name;
    WideToUtf8(entry.name, name);
    if (fprintf(file, "%s %d\n", name.c_str(), entry.size) < 0) ok = false;
  }
  // On disk before the backup is recorded complete.
  if (fflush(file) != 0 || _commit(_fileno(file)) != 0) ok = false;
  if (fclose(file) != 0) ok = false;
  return ok;
}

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
  DeleteDirectory(backup_folder);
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
  DropBackupFolder(fresh);
  CreateDirectories(fresh, false);
  if (!BackupFiles(names, LauncherDirectory, fresh)) return false;
  if (!WriteBackupInfo(fresh, version, false)) {
    DeleteDirectory(fresh);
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

bool ReplaceFiles(const std::wstring& source_folder, const std::wstring& target_folder,
                  const std::vector<std::wstring>& names) {
  if (!AllSafe(names)) return false;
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
      if (!MoveFileAcrossVolumes(target, park, false)) {
        ok = false;
        break;
      }
      parked.push_back(name);
    }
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
  // Every parked file is tried, so one that cannot go back does not strand the others.
  for (const std::wstring& name : parked) {
    MoveParkedBack(JoinPath(parking, name), JoinPath(target_folder, name));
  }
  CloseParkingAfterFailure(parking);
  DropParkingRecord();
  return false;
}

bool MoveFilesBack(const std::wstring& from_folder, const std::wstring& to_folder,
                   const std::vector<std::wstring>& names, bool undo) {
  if (!AllSafe(names)) return false;
  std::vector<std::wstring> moved;
  ParentFolders folders;
  for (const std::wstring& name : names) {
    const std::wstring from = JoinPath(from_folder, name);
    const std::wstring to = JoinPath(to_folder, name);
    folders.MakeFor(to);
    if (!MoveFileAcrossVolumes(from, to, false)) {
      if (undo) MoveFilesBack(to_folder, from_folder, moved, false);
      return false;
    }
    moved.push_back(name);
  }
  return true;
}

bool RestoreBackupFiles() {
  const std::wstring backup = JoinPath(LauncherDirectory, kBackupFolder);
  FileManifest manifest(backup + L"\\" + kListName, backup, FileManifest::kRead);
  if (!manifest.VerifySizes()) return false;
  std::vector<std::wstring> names;
  manifest.ListNames(names);

  std::vector<ExclusiveOpen> installed;
  for (const std::wstring& name : names) {
    installed.push_back({JoinPath(LauncherDirectory, name), GENERIC_READ | GENERIC_WRITE});
  }
  if (!WaitUntilFree(installed)) return false;

  const std::wstring parking = JoinPath(LauncherDirectory, kParkingFolder);
  if (!PrepareParking(parking)) return false;
  if (!WriteParkingRecord(kRestoreKind)) {
    DeleteDirectory(parking);
    return false;
  }
  if (!MoveFilesBack(LauncherDirectory, parking, names, true)) {
    CloseParkingAfterFailure(parking);
    DropParkingRecord();
    return false;
  }
  if (!MoveFilesBack(backup, LauncherDirectory, names, true)) {
    MoveFilesBack(parking, LauncherDirectory, names, false);
    CloseParkingAfterFailure(parking);
    DropParkingRecord();
    return false;
  }
  return EndRestore();
}

bool RestoreFromBackup() {
  if (!RestoreBackupFiles()) return false;
  // The record that the copies went back goes last: a run cut short while the folder is being
  // removed still finds it, and does not ask for a restore that cannot be had any more.
  const std::wstring backup = InstallPath(kBackupFolder);
  const std::wstring info = JoinPath(backup, kBackupInfoName);
  std::vector<std::wstring> files;
  ListFiles(backup, std::wstring(), files);
  for (const std::wstring& name : files) {
    if (name != kBackupInfoName) ::DeleteFileW(JoinPath(backup, name).c_str());
  }
  ::DeleteFileW(info.c_str());
  DeleteDirectory(backup);
  return true;
}

bool InterruptedWorkPending() {
  return PathExists(InstallPath(kParkingRecord)) || PathExists(InstallPath(kNewBackupFolder)) ||
         PathExists(InstallPath(kOldBackupFolder));
}

bool FinishInterruptedWork() {
  // The swap first: a restore finishes from the list of the backup that is in place.
  std::wstring kind, target;
  if (ReadParkingRecord(kind, target)) {
    const std::wstring parking = InstallPath(kParkingFolder);
    bool done = false;
    if (kind == kRestoreKind) {
      done = FinishRestore();
    } else if (kind == kReplaceKind) {
      done = RollBackReplace(target);
    } else if (kind == kDiscardKind) {
      DeleteParkingAfterSuccess(parking);
      done = true;
    }
    if (!done) {
      // A record this launcher cannot act on: what is parked is kept, never deleted.
      if (kind == kRestoreKind || kind == kReplaceKind) return false;
      if (FolderHoldsFiles(parking) && !KeepParkedFiles(parking)) return false;
    }
    DeleteDirectory(parking);
    if (!DropParkingRecord()) return false;
  }
  const std::wstring fresh = InstallPath(kNewBackupFolder);
  if (DirectoryExists(fresh)) {
    if (PathExists(JoinPath(fresh, kBackupInfoName))) return CommitNewBackup();
    DeleteDirectory(fresh);  // cut short while it was being made: the old backup stands
  }
  // A commit cut short between its renames, or one whose old backup could not all be deleted.
  const std::wstring backup = InstallPath(kBackupFolder);
  const std::wstring old = InstallPath(kOldBackupFolder);
  if (DirectoryExists(old)) {
    if (!PathExists(backup)) return ::MoveFileW(old.c_str(), backup.c_str()) != 0;
    DropBackupFolder(old);  // harmless where it stays; tried again at the next start
  }
  return true;
}

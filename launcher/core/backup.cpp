#include "backup.h"

#include <windows.h>

#include <climits>
#include <cstdio>

#include "file_util.h"
#include "install_dir.h"
#include "base/scoped_handle.h"
#include "text_util.h"

const wchar_t kKeptFolderPrefix[] = L"backupkept-";

namespace {

const wchar_t kBackupFolder[] = L"Backup";
const wchar_t kParkingFolder[] = L"backuptemp";
const wchar_t kListName[] = L"checkinfo.lst";

bool AllSafe(const std::vector<std::wstring>& names) {
  for (const std::wstring& name : names) {
    if (!IsSafeRelativePath(name)) return false;
  }
  return true;
}

// True when anything but empty folders lies below folder (links count: they are never walked).
bool FolderHoldsFiles(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileW((folder + L"\\*.*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool holds = false;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const bool dir = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    holds = !dir || link || FolderHoldsFiles(folder + L"\\" + name);
  } while (!holds && ::FindNextFileW(find, &entry));
  ::FindClose(find);
  return holds;
}

void ClearReadOnly(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileW((folder + L"\\*.*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring child = folder + L"\\" + name;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      ClearReadOnly(child);
    } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
      ::SetFileAttributesW(child.c_str(), entry.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
    }
  } while (::FindNextFileW(find, &entry));
  ::FindClose(find);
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

// A fresh, empty parking folder. Leftovers of an interrupted run are kept, never deleted.
bool PrepareParking(const std::wstring& parking) {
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
  if (::MoveFileExW(parked.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  ::SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  return ::MoveFileExW(parked.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// After a successful swap the parked files are the replaced originals and have to go; one
// that carried the read-only attribute would otherwise stay and be kept by the next run.
void DeleteParkingAfterSuccess(const std::wstring& parking) {
  if (DeleteDirectory(parking)) return;
  ClearReadOnly(parking);
  DeleteDirectory(parking);
}

// Opens the installed file with no sharing to learn that nobody else holds it.
bool CanOpenExclusively(const std::wstring& path) {
  kit::ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.IsValid();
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
  if (fclose(file) != 0) ok = false;
  return ok;
}

bool BackupFiles(const std::vector<std::wstring>& names, const std::wstring& source_folder,
                 const std::wstring& backup_folder) {
  if (!AllSafe(names)) return false;
  FileManifest manifest(backup_folder + L"\\" + kListName, backup_folder, FileManifest::kWrite);
  bool ok = true;
  for (const std::wstring& name : names) {
    const std::wstring source = JoinPath(source_folder, name);
    if (!PathExists(source)) continue;
    const std::wstring target = JoinPath(backup_folder, name);
    CreateDirectories(target, true);
    if (!::CopyFileW(source.c_str(), target.c_str(), FALSE) || !manifest.AddFile(name)) {
      ok = false;
      break;
    }
  }
  // Without its list a backup can never be restored: that is a failed backup.
  if (ok && manifest.SaveManifest()) return true;
  DeleteDirectory(backup_folder);
  return false;
}

bool CreateBackup(int enabled, const std::vector<VersionEntry>& entries) {
  if (!enabled) return false;
  std::vector<std::wstring> names;
  for (const VersionEntry& entry : entries) names.push_back(entry.name);
  const std::wstring backup = JoinPath(LauncherDirectory, kBackupFolder);
  DeleteDirectory(backup);
  CreateDirectories(backup, false);
  return BackupFiles(names, LauncherDirectory, backup);
}

bool ReplaceFiles(const std::wstring& source_folder, const std::wstring& target_folder,
                  const std::vector<std::wstring>& names) {
  if (!AllSafe(names)) return false;
  const std::wstring parking = JoinPath(LauncherDirectory, kParkingFolder);
  if (!PrepareParking(parking)) return false;
  std::vector<std::wstring> parked;
  bool ok = true;
  for (const std::wstring& name : names) {
    const std::wstring source = JoinPath(source_folder, name);
    const std::wstring target = JoinPath(target_folder, name);
    const std::wstring park = JoinPath(parking, name);
    CreateDirectories(target, true);
    CreateDirectories(park, true);
    if (PathExists(target)) {
      if (!::MoveFileW(target.c_str(), park.c_str())) {
        ok = false;
        break;
      }
      parked.push_back(name);
    }
    if (!::CopyFileW(source.c_str(), target.c_str(), FALSE)) {
      ok = false;
      break;
    }
  }
  if (ok) {
    DeleteParkingAfterSuccess(parking);
    return true;
  }
  // Every parked file is tried, so one that cannot go back does not strand the others.
  for (const std::wstring& name : parked) {
    MoveParkedBack(JoinPath(parking, name), JoinPath(target_folder, name));
  }
  CloseParkingAfterFailure(parking);
  return false;
}

bool MoveFilesBack(const std::wstring& from_folder, const std::wstring& to_folder,
                   const std::vector<std::wstring>& names, bool undo) {
  if (!AllSafe(names)) return false;
  std::vector<std::wstring> moved;
  for (const std::wstring& name : names) {
    const std::wstring from = JoinPath(from_folder, name);
    const std::wstring to = JoinPath(to_folder, name);
    CreateDirectories(to, true);
    if (!::MoveFileW(from.c_str(), to.c_str())) {
      if (undo) MoveFilesBack(to_folder, from_folder, moved, false);
      return false;
    }
    moved.push_back(name);
  }
  return true;
}

bool RestoreFromBackup() {
  const std::wstring backup = JoinPath(LauncherDirectory, kBackupFolder);
  FileManifest manifest(backup + L"\\" + kListName, backup, FileManifest::kRead);
  if (!manifest.VerifySizes()) return false;
  std::vector<std::wstring> names;
  manifest.ListNames(names);

  // One budget of ten one-second waits for the whole list: a game still closing gets time to
  // let go of its files, a file that stays held ends the restore before anything moves.
  int failures = 0;
  for (const std::wstring& name : names) {
    const std::wstring installed = JoinPath(LauncherDirectory, name);
    while (!CanOpenExclusively(installed)) {
      if (++failures > 10) return false;
      ::Sleep(1000);
    }
  }

  const std::wstring parking = JoinPath(LauncherDirectory, kParkingFolder);
  if (!PrepareParking(parking)) return false;
  if (!MoveFilesBack(LauncherDirectory, parking, names, true)) {
    CloseParkingAfterFailure(parking);
    return false;
  }
  if (!MoveFilesBack(backup, LauncherDirectory, names, true)) {
    MoveFilesBack(parking, LauncherDirectory, names, false);
    CloseParkingAfterFailure(parking);
    return false;
  }
  DeleteParkingAfterSuccess(parking);
  DeleteDirectory(backup);
  return true;
}

// Backup of the files an update replaces, replacement with roll-back, and restore.
// All folders lie directly under LauncherDirectory: "Backup" (copies plus "checkinfo.lst") and
// "backuptemp" (parking while files are swapped).
#pragma once

#include <string>
#include <vector>

#include "version_file.h"

// One backed-up file: its install-relative name and the size of the backup copy.
struct ManifestEntry {
  std::wstring name;
  int size = 0;
};

// "checkinfo.lst": one "name size" line per backed-up file, UTF-8, CR LF line ends.
class FileManifest {
 public:
  enum Mode { kRead = 0, kWrite = 1 };

  // kRead loads the list at once; kWrite saves it on destruction unless already saved.
  FileManifest(const std::wstring& list_path, const std::wstring& base_folder, int mode);
  ~FileManifest();
  FileManifest(const FileManifest&) = delete;
  FileManifest& operator=(const FileManifest&) = delete;

  // kWrite only: records name with the size of base folder + "/" + name.
  bool AddFile(const std::wstring& name);
  // kRead only: every entry exists under the base folder with its recorded size; false when
  // the list is empty.
  bool VerifySizes() const;
  // Appends the names in list order; returns the number of entries.
  int ListNames(std::vector<std::wstring>& names) const;
  void LoadManifest();
  // Writes the whole list; false when it could not be written completely.
  bool SaveManifest();
  const std::vector<ManifestEntry>& Entries() const { return entries_; }

 private:
  int mode_;
  std::vector<ManifestEntry> entries_;
  std::wstring list_path_;
  std::wstring base_folder_;
  bool saved_ = false;
};

// Size in bytes, -1 when the file cannot be opened (or is 2 GiB or larger).
int FileSizeOf(const std::wstring& path);

// With enabled != 0: replaces "Backup" with copies of the listed installed files and their
// "checkinfo.lst". False at once when not enabled, and false when anything, the list included,
// could not be written.
bool CreateBackup(int enabled, const std::vector<VersionEntry>& entries);
bool BackupFiles(const std::vector<std::wstring>& names, const std::wstring& source_folder,
                 const std::wstring& backup_folder);

// Copies each name from source_folder over target_folder, parking every replaced file; on any
// failure the parked files go back and the result is false. True for an empty list.
bool ReplaceFiles(const std::wstring& source_folder, const std::wstring& target_folder,
                  const std::vector<std::wstring>& names);

// Moves each name from from_folder to to_folder (never replacing); on failure with undo the
// files already moved go back. True when every file moved.
bool MoveFilesBack(const std::wstring& from_folder, const std::wstring& to_folder,
                   const std::vector<std::wstring>& names, bool undo);

// Puts the files listed in "Backup\checkinfo.lst" back into the installation, then removes the
// backup. False, with nothing moved, when the list does not verify or names an unsafe path.
bool RestoreFromBackup();

// Prefix of the folders that keep parked files which could not be put back after a failed
// swap: "backupkept-YYYYMMDD-HHMMSS" under LauncherDirectory. No step ever deletes them.
extern const wchar_t kKeptFolderPrefix[];

// Backup of the files an update replaces, replacement with roll-back, and restore.
// All folders lie directly under LauncherDirectory: "Backup" (copies plus "checkinfo.lst") and
// "backuptemp" (parking while files are swapped).
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "version_file.h"

// One backed-up file: its install-relative name and the size of the backup copy. Resource
// packs pass 2 GiB: the size is 64-bit, in memory and on disk.
struct ManifestEntry {
  std::wstring name;
  long long size = 0;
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

  // kWrite only: records name with the size of base folder + "/" + name. A name the list already
  // holds for the same file is recorded once.
  bool AddFile(const std::wstring& name);
  // kRead only: every entry exists under the base folder with its recorded size; false when
  // the list is empty.
  bool VerifySizes() const;
  // Appends the names in list order; returns the number of entries.
  int ListNames(std::vector<std::wstring>& names) const;
  // Reads the list; a file listed twice (in other letter case, or with the other separator) is
  // one entry, its first line's.
  void LoadManifest();
  // The list file was there and read (it may hold no line).
  bool Loaded() const { return loaded_; }
  // Writes the whole list; false when it could not be written completely.
  bool SaveManifest();
  const std::vector<ManifestEntry>& Entries() const { return entries_; }

 private:
  int mode_;
  bool loaded_ = false;
  std::vector<ManifestEntry> entries_;
  // FileNameKey of every entry's name.
  std::unordered_set<std::wstring> keys_;
  std::wstring list_path_;
  std::wstring base_folder_;
  bool saved_ = false;
};

// Size in bytes, -1 when the file cannot be opened.
long long FileSizeOf(const std::wstring& path);

// Replaces a list file with these entries, whole or not at all (a restore finishing after a kill
// reads it). False, with the file unchanged, when it could not be written.
bool ReplaceManifest(const std::wstring& list_path, const std::vector<ManifestEntry>& entries);

// With enabled != 0: replaces "Backup" with copies of the listed installed files, their
// "checkinfo.lst" and the record of the version whose update the backup undoes (see
// ReadBackupState). False at once when not enabled, and false when anything, the list included,
// could not be written. The new backup is built beside the old one and takes its place only
// when complete, and the old one is deleted only once the new one is in place, so a run cut
// short, or a folder someone holds, leaves every complete backup; a complete new backup that
// could not take its place yet stays for FinishInterruptedWork (the result is then false).
bool CreateBackupFor(int enabled, const std::vector<VersionEntry>& entries,
                     const std::wstring& version);

// What "Backup" holds, from its list and the record beside it ("backupinfo.ini").
struct BackupState {
  // The list is there and every copy it names is there with its size; an empty list counts
  // when the record written after it says the backup was made whole (a backup of nothing).
  bool complete = false;
  // Its copies were put back into the installation; the folder only records that.
  bool restored = false;
  // The version whose update the backup undoes; empty for a backup made by an earlier
  // launcher. Once restored: the version installed then.
  std::wstring version;
};
BackupState ReadBackupState();
bool BackupFiles(const std::vector<std::wstring>& names, const std::wstring& source_folder,
                 const std::wstring& backup_folder);

// Copies each name from source_folder over target_folder, parking every replaced file; on any
// failure every parked file is tried back and the result is false; a file that did not go back
// keeps the record, and the next start puts it back (FinishInterruptedWork). True for an empty
// list.
bool ReplaceFiles(const std::wstring& source_folder, const std::wstring& target_folder,
                  const std::vector<std::wstring>& names);

// Puts the files listed in "Backup\checkinfo.lst" back into the installation; "Backup" stays as
// the record that its copies were put back (restored, with the installed "version.ini" line),
// until a new backup or the update's end replaces it. False, with nothing moved, when the list
// does not verify or names an unsafe path. An empty list that the backup's record says was
// written whole is a backup of nothing: nothing is moved and the result is true. A listed file
// missing from the installation is simply put back. A restore that fails half-way tries every
// file back; while one is not back its record stays, and the next start finishes the restore
// (FinishInterruptedWork).
bool RestoreBackupFiles();

// What an update's restore found it could not put back.
struct RestoreLoss {
  // "Backup" holds no list (deleted to free space, or never whole): what the installed version
  // replaced is not known, and nothing was put back.
  bool no_list = false;
  // Listed files whose copy is gone, changed size, or named by an unsafe path: they stay as the
  // installed version left them.
  std::vector<std::wstring> names;
  // Nothing was put back: the installation is still all the installed version's.
  bool nothing_put_back = false;
};

// The restore an update runs before it installs: a backup that cannot bring the base back must
// not stop every later update for good. Puts back every listed file whose copy is there whole,
// as RestoreBackupFiles does (the list is first cut down to those, whole or not at all, so that
// a restore finished after a kill moves no other); the rest is told in loss. False only when
// what is there could not be put back now (a list or a file held, a move refused): nothing is
// lost then, and the next start tries again.
bool RestoreWhatTheBackupHolds(RestoreLoss& loss);

// True when a swap of files or of the backup was cut short (a record of it is on disk).
bool InterruptedWorkPending();
// Brings a swap that was cut short to an end, from what it left on disk: a restore is finished
// (the copies it had not moved yet are moved in), a replacement is rolled back (every parked file
// goes back), a new backup that was complete takes the old one's place and one that was not is
// dropped. A restore whose copies cannot all move in puts back every installed file it had
// parked for them. True when nothing is left to do; false leaves the records for the next try.
bool FinishInterruptedWork();

// Prefix of the folders that keep parked files which could not be put back after a failed
// swap: "backupkept-YYYYMMDD-HHMMSS" under LauncherDirectory. No step ever deletes them.
extern const wchar_t kKeptFolderPrefix[];

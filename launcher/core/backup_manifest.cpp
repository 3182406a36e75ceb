// "checkinfo.lst" of a backup, and the sizes it records.
#include <windows.h>

#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "backup.h"
#include "durable_file.h"
#include "file_names.h"
#include "file_op_point.h"
#include "file_util.h"
#include "text_util.h"

namespace {

// One "name size" line; the size in plain decimal, so that a list written before sizes were
// 64-bit reads the same.
std::string ManifestLine(const ManifestEntry& entry) {
  std::string name;
  WideToUtf8(entry.name, name);
  return name + " " + std::to_string(entry.size) + "\n";
}

}  // namespace

long long FileSizeOf(const std::wstring& path) {
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (!file) return -1;
  long long size = -1;
  if (_fseeki64(file, 0, SEEK_END) == 0) size = _ftelli64(file);
  fclose(file);
  return size < 0 ? -1 : size;
}

bool ReplaceManifest(const std::wstring& list_path, const std::vector<ManifestEntry>& entries) {
  std::string text;
  for (const ManifestEntry& entry : entries) text += ManifestLine(entry);
  return WriteTextFileAtomically(list_path, text);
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
  const long long size = FileSizeOf(base_folder_ + L"/" + name);
  if (size < 0) return false;
  if (keys_.insert(FileNameKey(name)).second) entries_.push_back(ManifestEntry{name, size});
  return true;
}

bool FileManifest::VerifySizes() const {
  if (mode_ != kRead || entries_.empty()) return false;
  for (const ManifestEntry& entry : entries_) {
    // The list is a file on disk and the restore runs elevated: a name that could leave the
    // installation fails the whole restore before anything moves.
    if (!IsSafeRelativePath(entry.name)) return false;
    const long long size = FileSizeOf(base_folder_ + L"/" + entry.name);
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
  loaded_ = false;
  std::wstring text;
  if (!ReadTextFileW(list_path_, text)) return;
  loaded_ = true;
  std::vector<std::wstring> lines;
  SplitStringW(text, L"\n", lines);
  // A list an earlier launcher wrote from a "version.ini" that named a file twice names it twice
  // too: read as two, the restore would move its one copy twice and fail every time.
  keys_.clear();
  for (const std::wstring& line : lines) {
    std::vector<std::wstring> fields;
    SplitStringW(line, L" ", fields);
    if (fields.size() < 2) continue;
    if (!keys_.insert(FileNameKey(fields[0])).second) continue;
    entries_.push_back(ManifestEntry{fields[0], _wcstoi64(fields[1].c_str(), nullptr, 10)});
  }
}

bool FileManifest::SaveManifest() {
  saved_ = true;
  FileOperationPoint();
  FILE* file = _wfopen(list_path_.c_str(), L"w");
  if (!file) return false;
  bool ok = true;
  for (const ManifestEntry& entry : entries_) {
    if (fputs(ManifestLine(entry).c_str(), file) < 0) ok = false;
  }
  // On disk before the backup is recorded complete.
  if (fflush(file) != 0 || _commit(_fileno(file)) != 0) ok = false;
  if (fclose(file) != 0) ok = false;
  return ok;
}

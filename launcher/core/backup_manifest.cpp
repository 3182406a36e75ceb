// "checkinfo.lst" of a backup, and the sizes it records.
#include <windows.h>

#include <io.h>

#include <climits>
#include <cstdio>

#include "backup.h"
#include "file_op_point.h"
#include "file_util.h"
#include "text_util.h"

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
  FileOperationPoint();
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

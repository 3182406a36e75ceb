#include "zip_file.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include <minizip/unzip.h>

#include "text_util.h"
#include "zip_end_record.h"
#include "zip_extents.h"

namespace {

// Fixed part of a central directory record, before its name, extra field and comment.
constexpr uint64_t kCentralRecordSize = 46;

}  // namespace

std::wstring WidePath(const std::string& utf8) {
  std::wstring out;
  return Utf8ToWide(utf8, out);
}

void* OpenZipFileUtf8(void*, const void* filename, int mode) {
  const char* mode_text = nullptr;
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
    mode_text = "rb";
  } else if (mode & ZLIB_FILEFUNC_MODE_EXISTING) {
    mode_text = "r+b";
  } else if (mode & ZLIB_FILEFUNC_MODE_CREATE) {
    mode_text = "wb";
  }
  if (!filename || !mode_text) return nullptr;
  const std::wstring name = WidePath(static_cast<const char*>(filename));
  const std::wstring wide_mode = WidePath(mode_text);
  return _wfopen(name.c_str(), wide_mode.c_str());
}

ZipFile::ZipFile(const std::string& zip_path_utf8, const std::string& filter) {
  // Out of memory while listing is an archive that cannot be read, never an exception out of
  // the reader.
  try {
    Open(zip_path_utf8, filter);
  } catch (const std::bad_alloc&) {
    if (zip_) unzClose(static_cast<unzFile>(zip_));
    zip_ = nullptr;
    empty_archive_ = false;
    records_.clear();
    names_.clear();
  }
}

void ZipFile::Open(const std::string& zip_path_utf8, const std::string& filter) {
  zlib_filefunc64_def functions;
  fill_fopen64_filefunc(&functions);
  functions.zopen64_file = OpenZipFileUtf8;
  unzFile zip = unzOpen2_64(zip_path_utf8.c_str(), &functions);
  unz_global_info64 global;
  if (zip && unzGetGlobalInfo64(zip, &global) == UNZ_OK && global.number_entry == 0) {
    // minizip reads a count of none from an end record cut short after a whole one, and from
    // one that has lost its directory; only the record's own fields can say it is empty.
    unzClose(zip);
    zip = nullptr;
  }
  if (!zip) {
    empty_archive_ = IsEmptyArchive(WidePath(zip_path_utf8));
    return;
  }
  zip_ = zip;
  DirectoryExtent extent;
  if (!ReadDirectoryExtent(WidePath(zip_path_utf8), extent) || !ReadDirectory(filter, extent)) {
    // An archive whose directory does not add up is not extracted at all: what it lists
    // cannot be told from what it hides.
    unzClose(zip);
    zip_ = nullptr;
    records_ = std::vector<ZipRecord>();
    names_ = std::string();
  }
}

bool ZipFile::ReadDirectory(const std::string& filter, const DirectoryExtent& extent) {
  unzFile zip = static_cast<unzFile>(zip_);
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK || global.number_entry == 0) return false;
  // minizip walks the records by their own lengths, from where the end record puts the
  // directory, and stops at the count: a record whose lengths run past the directory, or a
  // count short of the records there (with the next one garbled, so that it does not read as a
  // record), walks to an end that is not the directory's. Only a walk of exactly the count that
  // ends exactly where the directory ends, every record inside it, is the whole directory.
  if (global.number_entry != extent.entries || extent.size > UINT64_MAX - extent.offset) {
    return false;
  }
  const uint64_t directory_end = extent.offset + extent.size;
  // The count is checked before anything is held, so an archive claiming millions of entries
  // costs nothing but this refusal.
  if (global.number_entry > kMaxEntries) return false;
  // Every record the end record counts is read, however minizip's own walk would stop (it
  // reads on past a count of 0xffff). A first walk adds up the names, so that the pool is
  // allocated once, at its exact size, and only within its bound.
  uint64_t name_bytes = 0;
  for (uint64_t i = 0; i < global.number_entry; ++i) {
    if ((i == 0 ? unzGoToFirstFile(zip) : unzGoToNextFile(zip)) != UNZ_OK) return false;
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
      return false;
    }
    name_bytes += info.size_filename;
    if (name_bytes > kMaxNameBytes) return false;
  }
  records_.reserve(static_cast<size_t>(global.number_entry));
  names_.reserve(static_cast<size_t>(name_bytes));
  uint64_t next_record = 0;
  for (uint64_t i = 0; i < global.number_entry; ++i) {
    if ((i == 0 ? unzGoToFirstFile(zip) : unzGoToNextFile(zip)) != UNZ_OK) return false;
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
      return false;
    }
    ZipRecord record;
    record.name_offset = static_cast<uint32_t>(names_.size());
    record.name_size = static_cast<uint32_t>(info.size_filename);
    // The file may have changed since the first walk: the pool never grows past it.
    if (names_.size() + info.size_filename > names_.capacity()) return false;
    names_.resize(names_.size() + info.size_filename);
    if (info.size_filename > 0 &&
        unzGetCurrentFileInfo64(zip, &info, &names_[record.name_offset], info.size_filename,
                                nullptr, 0, nullptr, 0) != UNZ_OK) {
      return false;
    }
    unz64_file_pos pos;
    if (unzGetFilePos64(zip, &pos) != UNZ_OK) return false;
    if (pos.pos_in_zip_directory != (i == 0 ? extent.offset : next_record)) return false;
    next_record = pos.pos_in_zip_directory + kCentralRecordSize + info.size_filename +
                  info.size_file_extra + info.size_file_comment;
    if (next_record > directory_end) return false;
    record.directory_offset = pos.pos_in_zip_directory;
    record.entry_number = static_cast<uint32_t>(pos.num_of_file);
    // Where the entry's data start is known only from its local header. An entry whose header
    // cannot be read cannot be placed, so nothing can be said of what it shares: the archive
    // is refused.
    int method = 0, level = 0;
    if (unzOpenCurrentFile2(zip, &method, &level, 1) != UNZ_OK) return false;
    record.data_start = unzGetCurrentFileZStreamPos64(zip);
    record.compressed_size = info.compressed_size;
    unzCloseCurrentFile(zip);
    records_.push_back(record);
  }
  // Records sharing data make a few bytes read as any number of entries of any size.
  if (ExtentsOverlap(records_)) return false;
  // Bytes after the last record counted: the end record hides entries, or lost their count;
  // and a record that reads where the directory is said to end is one it does not count.
  if (next_record != directory_end || unzSetOffset64(zip, next_record) == UNZ_OK) return false;
  records_.erase(std::remove_if(records_.begin(), records_.end(),
                                [&](const ZipRecord& record) {
                                  return Name(record).compare(0, filter.size(), filter) != 0;
                                }),
                 records_.end());
  std::sort(records_.begin(), records_.end(), [](const ZipRecord& a, const ZipRecord& b) {
    return a.entry_number < b.entry_number;
  });
  return true;
}

ZipFile::~ZipFile() {
  if (zip_) unzClose(static_cast<unzFile>(zip_));
}

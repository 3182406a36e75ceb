#include "zip_file.h"

#include <cstdio>
#include <new>

#include <minizip/unzip.h>

#include "text_util.h"
#include "zip_end_record.h"
#include "zip_entry_stream.h"
#include "zip_extents.h"

namespace {

// Fixed part of a central directory record, before its name, extra field and comment.
constexpr uint64_t kCentralRecordSize = 46;

std::wstring Wide(const std::string& utf8) {
  std::wstring out;
  return Utf8ToWide(utf8, out);
}

}  // namespace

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
  const std::wstring name = Wide(static_cast<const char*>(filename));
  const std::wstring wide_mode = Wide(mode_text);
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
    entries_.clear();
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
    empty_archive_ = IsEmptyArchive(Wide(zip_path_utf8));
    return;
  }
  zip_ = zip;
  if (!ReadDirectory(filter)) {
    // An archive whose directory does not add up is not extracted at all: what it lists
    // cannot be told from what it hides.
    unzClose(zip);
    zip_ = nullptr;
    entries_.clear();
  }
}

bool ZipFile::ReadDirectory(const std::string& filter) {
  unzFile zip = static_cast<unzFile>(zip_);
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK || global.number_entry == 0) return false;
  // Every record the end record counts is read, however minizip's own walk would stop (it
  // reads on past a count of 0xffff).
  std::string name;
  std::vector<DataExtent> extents;
  uint64_t next_record = 0;
  for (uint64_t i = 0; i < global.number_entry; ++i) {
    if ((i == 0 ? unzGoToFirstFile(zip) : unzGoToNextFile(zip)) != UNZ_OK) return false;
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
      return false;
    }
    name.assign(info.size_filename, '\0');
    if (info.size_filename > 0 &&
        unzGetCurrentFileInfo64(zip, &info, &name[0], info.size_filename, nullptr, 0, nullptr,
                                0) != UNZ_OK) {
      return false;
    }
    unz64_file_pos pos;
    if (unzGetFilePos64(zip, &pos) != UNZ_OK) return false;
    next_record = pos.pos_in_zip_directory + kCentralRecordSize + info.size_filename +
                  info.size_file_extra + info.size_file_comment;
    // Where the entry's data start is known only from its local header. An entry whose header
    // cannot be read has no extent here; reading it fails later on its own.
    int method = 0, level = 0;
    if (unzOpenCurrentFile2(zip, &method, &level, 1) == UNZ_OK) {
      extents.push_back({unzGetCurrentFileZStreamPos64(zip), info.compressed_size});
      unzCloseCurrentFile(zip);
    }
    if (name.compare(0, filter.size(), filter) != 0) continue;
    entries_.emplace_back(name, EntryPos{pos.pos_in_zip_directory, pos.num_of_file});
  }
  // Records sharing data make a few bytes read as any number of entries of any size.
  if (ExtentsOverlap(std::move(extents))) return false;
  // One more record after the last one counted: the end record hides entries.
  return unzSetOffset64(zip, next_record) != UNZ_OK;
}

ZipFile::~ZipFile() {
  if (zip_) unzClose(static_cast<unzFile>(zip_));
}

bool ZipFile::GetFileData(const std::string& name, std::vector<unsigned char>& out) {
  out.clear();
  if (!zip_) return false;
  for (const auto& entry : entries_) {
    if (entry.first != name) continue;
    try {
      ZipEntryStream stream(zip_);
      if (!stream.Open(entry.second.directory_offset, entry.second.entry_number)) return false;
      // The buffer grows with the bytes really inflated, never with the record's claim.
      std::vector<unsigned char> piece(64 << 10);
      for (;;) {
        size_t got = 0;
        const ZipEntryStream::Step step = stream.Read(piece.data(), piece.size(), &got);
        if (step == ZipEntryStream::Step::kFailed) break;
        out.insert(out.end(), piece.begin(), piece.begin() + got);
        if (step == ZipEntryStream::Step::kEnd) return true;
      }
    } catch (const std::bad_alloc&) {
    }
    out.clear();
    return false;
  }
  return false;
}

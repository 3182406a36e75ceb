// A ZIP archive reader over minizip: open with a name filter, the table of entries, one
// entry's bytes, and extraction of the whole archive into a folder. Archive paths are UTF-8;
// the file-open function is replaced so they open as wide paths.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "extract_progress.h"

class ZipFile {
 public:
  // filter: only entries whose names start with it (empty: every entry). An archive whose
  // directory does not add up, or whose entries share data, does not open.
  ZipFile(const std::string& zip_path_utf8, const std::string& filter);
  ~ZipFile();
  ZipFile(const ZipFile&) = delete;
  ZipFile& operator=(const ZipFile&) = delete;

  bool IsOpen() const { return zip_ != nullptr || empty_archive_; }

  struct EntryPos {
    uint64_t directory_offset = 0;
    uint64_t entry_number = 0;
  };
  // Entry names with their positions, in the archive's central-directory order.
  const std::vector<std::pair<std::string, EntryPos>>& Entries() const { return entries_; }

  // The entry's bytes; false when it cannot be read in full, is neither stored nor deflated,
  // is not the size its record claims, fails its CRC check or does not fit in memory.
  bool GetFileData(const std::string& name, std::vector<unsigned char>& out);

  // Writes every entry below destination (UTF-8), each streamed to its file in bounded pieces.
  // True when the archive was open and every entry was read and written; entries whose names
  // would leave destination are refused, and an entry that fails leaves no file.
  bool ExtractAll(const std::string& destination, ExtractProgressFn progress);

 private:
  void Open(const std::string& zip_path_utf8, const std::string& filter);
  // Lists exactly the records the end record counts; false when one cannot be read, the
  // directory holds more, or two entries' data overlap.
  bool ReadDirectory(const std::string& filter);
  bool Extract(const std::string& destination, ExtractProgressFn progress);

  void* zip_ = nullptr;  // unzFile
  bool empty_archive_ = false;  // a valid archive without entries, which minizip cannot open
  std::vector<std::pair<std::string, EntryPos>> entries_;
};

// minizip's 64-bit file-open function, replaced: UTF-8 name and mode to a wide _wfopen.
void* OpenZipFileUtf8(void* opaque, const void* filename, int mode);

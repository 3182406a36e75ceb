// A ZIP archive reader over minizip: open with a name filter, and extraction of the whole
// archive into a folder. Archive paths are UTF-8; the file-open function is replaced so they
// open as wide paths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extract_progress.h"
#include "zip_end_record.h"
#include "zip_extents.h"

class ZipFile {
 public:
  // The directory the reader holds is bounded by design, whatever the archive claims: at most
  // kMaxEntries records (a full package has tens of thousands) of sizeof(ZipRecord) bytes, and
  // kMaxNameBytes of names, 26 MiB in all. A larger directory does not open.
  static constexpr uint64_t kMaxEntries = uint64_t{1} << 18;
  static constexpr uint64_t kMaxNameBytes = uint64_t{16} << 20;

  // filter: only entries whose names start with it (empty: every entry). An archive whose
  // directory does not add up, is over the bounds, or whose entries share data, does not open.
  ZipFile(const std::string& zip_path_utf8, const std::string& filter);
  ~ZipFile();
  ZipFile(const ZipFile&) = delete;
  ZipFile& operator=(const ZipFile&) = delete;

  bool IsOpen() const { return zip_ != nullptr || empty_archive_; }

  // Writes every entry below destination (UTF-8), each file streamed to its file in bounded
  // pieces. True when the archive was open and every entry, folders included, was read whole
  // and written; entries whose names would leave destination are refused, and an entry that
  // fails leaves no file. Running out of memory is a failed extraction, never an exception.
  bool ExtractAll(const std::string& destination, ExtractProgressFn progress);

 private:
  void Open(const std::string& zip_path_utf8, const std::string& filter);
  // Lists exactly the records the end record counts; false when one cannot be read or its
  // local header cannot, the records walked do not fill the directory extent exactly (one
  // after the other from its start, none past its end), it is over the bounds, or two entries'
  // data overlap. Leaves the records in directory order.
  bool ReadDirectory(const std::string& filter, const DirectoryExtent& extent);
  std::string_view Name(const ZipRecord& record) const {
    return std::string_view(names_).substr(record.name_offset, record.name_size);
  }

  // ExtractAll's steps (zip_extract.cpp): the plan decides once what each entry is; the
  // folders are made, then the files written, each step from the plan alone.
  struct ExtractPlan;
  ExtractPlan PlanExtraction(const std::string& destination) const;
  bool MakeFolders(const ExtractPlan& plan) const;
  bool WriteFiles(const ExtractPlan& plan, ExtractProgressFn progress) const;
  std::string EntryPath(const ExtractPlan& plan, const ZipRecord& record) const;

  void* zip_ = nullptr;  // unzFile
  bool empty_archive_ = false;  // a valid archive without entries, which minizip cannot open
  std::vector<ZipRecord> records_;
  std::string names_;  // every record's name, one after the other
};

// minizip's 64-bit file-open function, replaced: UTF-8 name and mode to a wide _wfopen.
void* OpenZipFileUtf8(void* opaque, const void* filename, int mode);
// The reader's paths are UTF-8; the file system takes them wide.
std::wstring WidePath(const std::string& utf8);

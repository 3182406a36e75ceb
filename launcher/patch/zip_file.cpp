#include "zip_file.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <direct.h>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <minizip/unzip.h>

#include "base/scoped_handle.h"

#include "patch_names.h"
#include "text_util.h"

namespace {

// The extraction path is formatted into 256 bytes in the original reader: longer ones are
// refused outright rather than written under a cut name.
constexpr size_t kMaxExtractPath = 255;

// One entry is held in memory whole; past this it is refused instead of exhausting a 32-bit
// address space.
constexpr uint64_t kMaxEntryBytes = sizeof(void*) == 4 ? (uint64_t{1} << 30) : (uint64_t{1} << 34);

// Fixed part of a central directory record, before its name, extra field and comment.
constexpr uint64_t kCentralRecordSize = 46;

// Reading goes through a buffer of this size; the entry's buffer is reserved up to
// kTrustedReserve from the claimed size and grows past it only with real data.
constexpr size_t kReadPiece = size_t{1} << 16;
constexpr size_t kTrustedReserve = size_t{16} << 20;

bool IsFolderEntry(const std::string& path) {
  return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

std::wstring Wide(const std::string& utf8) {
  std::wstring out;
  return Utf8ToWide(utf8, out);
}

// minizip looks for the end record at offsets above 0 only, so an archive of nothing but that
// record (no entries) does not open there; it is still a valid, empty archive.
bool IsBareEndRecord(const std::string& path_utf8) {
  FILE* f = _wfopen(Wide(path_utf8).c_str(), L"rb");
  if (!f) return false;
  unsigned char record[22];
  const size_t n = std::fread(record, 1, sizeof record, f);
  std::fclose(f);
  static const unsigned char kEmpty[] = {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0,   0,   0, 0, 0, 0, 0, 0};
  return n == sizeof record && std::memcmp(record, kEmpty, sizeof kEmpty) == 0;
}

struct InflatedEntry {
  bool ok = false;
  std::vector<unsigned char> data;
};

// Entries passed from the inflating thread to the writing one, in order.
class InflateQueue {
 public:
  void Push(InflatedEntry item) {
    std::unique_lock<std::mutex> lock(mutex_);
    // One entry always fits, however large, so a big file never stalls the pair.
    room_.wait(lock, [&] { return items_.empty() || bytes_ < kMaxAhead; });
    bytes_ += item.data.size();
    items_.push_back(std::move(item));
    ready_.notify_one();
  }
  InflatedEntry Pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return !items_.empty(); });
    InflatedEntry item = std::move(items_.front());
    items_.pop_front();
    bytes_ -= item.data.size();
    room_.notify_one();
    return item;
  }

 private:
  static constexpr size_t kMaxAhead = 32u << 20;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<InflatedEntry> items_;
  size_t bytes_ = 0;
};

bool WriteAll(HANDLE file, const std::vector<unsigned char>& data) {
  size_t done = 0;
  while (done < data.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, data.data() + done, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    done += written;
  }
  return true;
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
  zlib_filefunc64_def functions;
  fill_fopen64_filefunc(&functions);
  functions.zopen64_file = OpenZipFileUtf8;
  unzFile zip = unzOpen2_64(zip_path_utf8.c_str(), &functions);
  if (!zip) {
    empty_archive_ = IsBareEndRecord(zip_path_utf8);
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
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) return false;
  // Every record the end record counts is read, however minizip's own walk would stop (it
  // reads on past a count of 0xffff); a count of none must find no record at all.
  if (global.number_entry == 0) return unzGoToFirstFile(zip) != UNZ_OK;
  std::string name;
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
    if (name.compare(0, filter.size(), filter) != 0) continue;
    entries_.emplace_back(name, EntryPos{pos.pos_in_zip_directory, pos.num_of_file});
  }
  // One more record after the last one counted: the end record hides entries.
  return unzSetOffset64(zip, next_record) != UNZ_OK;
}

ZipFile::~ZipFile() {
  if (zip_) unzClose(static_cast<unzFile>(zip_));
}

bool ZipFile::GetFileData(const std::string& name, std::vector<unsigned char>& out) {
  for (const auto& entry : entries_) {
    if (entry.first == name) return ReadAt(entry.second, out);
  }
  return false;
}

bool ZipFile::ReadAt(const EntryPos& where, std::vector<unsigned char>& out) {
  unzFile zip = static_cast<unzFile>(zip_);
  if (!zip) return false;
  unz64_file_pos pos;
  pos.pos_in_zip_directory = where.directory_offset;
  pos.num_of_file = where.entry_number;
  unz_file_info64 info;
  if (unzGoToFilePos64(zip, &pos) != UNZ_OK ||
      unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
      info.uncompressed_size > kMaxEntryBytes) {
    return false;
  }
  // Only what minizip inflates itself has its CRC checked: anything else it reads raw.
  if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) return false;
  const size_t size = static_cast<size_t>(info.uncompressed_size);
  if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
  // The claimed size is the directory's word only: the buffer grows with the bytes really
  // inflated, in bounded pieces, so a few bytes claiming gigabytes cost a few bytes.
  out.clear();
  bool ok = true;
  try {
    out.reserve(std::min<size_t>(size, kTrustedReserve));
    std::vector<unsigned char> piece(std::min<size_t>(size, kReadPiece));
    while (out.size() < size) {
      const size_t want = std::min(size - out.size(), piece.size());
      const int n = unzReadCurrentFile(zip, piece.data(), static_cast<unsigned>(want));
      if (n <= 0) {
        ok = false;
        break;
      }
      out.insert(out.end(), piece.begin(), piece.begin() + n);
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  // Closing checks the CRC once the whole entry was read.
  if (unzCloseCurrentFile(zip) != UNZ_OK) ok = false;
  return ok;
}

bool ZipFile::ExtractAll(const std::string& destination, ExtractProgressFn progress) {
  if (!IsOpen()) return false;
  if (entries_.empty()) return true;
  std::string folder = destination;
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();

  bool result = true;
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& entry : entries_) names.push_back(entry.first);
  std::sort(names.begin(), names.end());

  int file_count = 0;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    if (!IsFolderEntry(path)) {
      ++file_count;
      continue;
    }
    if (!IsSafeEntryName(name) || path.size() > kMaxExtractPath) {
      result = false;
      continue;
    }
    _wmkdir(Wide(path).c_str());
  }

  // Entries to write, in the reader's own order; refused names fail without being read.
  std::vector<size_t> todo;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const std::string& name = entries_[i].first;
    const std::string path = folder + "/" + name;
    if (IsFolderEntry(path)) continue;
    // A name that climbs out of the folder, names a drive or is absolute is a failed write.
    if (!IsSafeEntryName(name) || path.size() > kMaxExtractPath) {
      result = false;
      continue;
    }
    todo.push_back(i);
  }

  // Creating and writing a file costs about as much as inflating it (more under Wine), so one
  // thread inflates ahead while this one writes, holding at most kMaxAhead bytes in between.
  InflateQueue queue;
  std::thread reader;
  try {
    reader = std::thread([&] {
      for (size_t i : todo) {
        InflatedEntry item;
        item.ok = ReadAt(entries_[i].second, item.data);
        queue.Push(std::move(item));
      }
    });
  } catch (const std::system_error&) {
    return false;  // no thread to be had: nothing was written
  }
  int written = 0;
  for (size_t i : todo) {
    InflatedEntry item = queue.Pop();
    if (!item.ok) {
      result = false;
      continue;
    }
    const std::string path = folder + "/" + entries_[i].first;
    // Straight to the system rather than through a C stream: file creation is the cost here.
    kit::ScopedHandle file(::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      result = false;
      continue;
    }
    if (!WriteAll(file.Get(), item.data) || !::CloseHandle(file.Take())) {
      result = false;
      continue;
    }
    ++written;
    ReportExtractProgress(progress, 0, written, file_count);
  }
  reader.join();
  return result;
}

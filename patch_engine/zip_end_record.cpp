#include "zip_end_record.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kEndRecordSize = 22;
constexpr size_t kMaxComment = 0xffff;

unsigned Field16(const unsigned char* p) { return p[0] | (p[1] << 8); }

unsigned long Field32(const unsigned char* p) {
  return Field16(p) | (static_cast<unsigned long>(Field16(p + 2)) << 16);
}

uint64_t Field64(const unsigned char* p) {
  return Field32(p) | (static_cast<uint64_t>(Field32(p + 4)) << 32);
}

constexpr size_t kLocatorSize = 20;   // the ZIP64 end record's locator
constexpr size_t kEndRecord64Size = 56;

// An open archive file, closed on every way out.
class ArchiveFile {
 public:
  explicit ArchiveFile(const std::wstring& path) : file_(_wfopen(path.c_str(), L"rb")) {}
  ~ArchiveFile() {
    if (file_) std::fclose(file_);
  }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  bool Size(uint64_t& size) {
    if (_fseeki64(file_, 0, SEEK_END) != 0) return false;
    const long long at = _ftelli64(file_);
    if (at < 0) return false;
    size = static_cast<uint64_t>(at);
    return true;
  }
  bool Read(uint64_t offset, unsigned char* bytes, size_t count) {
    return _fseeki64(file_, static_cast<long long>(offset), SEEK_SET) == 0 &&
           std::fread(bytes, 1, count, file_) == count;
  }

 private:
  FILE* file_;
};

// The offset of the last signature within the archive's last 64 KiB (minizip's search), or
// false. tail holds the file's last bytes, which start at tail_start.
bool LastSignature(const std::vector<unsigned char>& tail, uint64_t tail_start,
                   const unsigned char (&signature)[4], uint64_t& found) {
  for (size_t i = tail.size() < 4 ? 0 : tail.size() - 4 + 1; i-- > 0;) {
    if (std::memcmp(&tail[i], signature, 4) == 0) {
      found = tail_start + i;
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsEmptyArchive(const std::wstring& path) {
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return false;
  // One byte more than the largest such archive, to see a longer file for what it is.
  static constexpr size_t kMost = kEndRecordSize + kMaxComment + 1;
  unsigned char head[kEndRecordSize];
  size_t size = std::fread(head, 1, sizeof head, f);
  if (size == sizeof head) {
    unsigned char rest[512];
    size_t n;
    while (size < kMost && (n = std::fread(rest, 1, sizeof rest, f)) > 0) size += n;
  }
  std::fclose(f);
  if (size < kEndRecordSize || size >= kMost) return false;
  static const unsigned char kSignature[] = {'P', 'K', 5, 6};
  return std::memcmp(head, kSignature, sizeof kSignature) == 0 &&
         Field16(head + 4) == 0 && Field16(head + 6) == 0 &&  // this disk, the directory's disk
         Field16(head + 8) == 0 && Field16(head + 10) == 0 &&  // entries here, entries in all
         Field32(head + 12) == 0 && Field32(head + 16) == 0 &&  // directory size and offset
         Field16(head + 20) == size - kEndRecordSize;           // the comment fills the rest
}

bool ReadDirectoryExtent(const std::wstring& path, DirectoryExtent& extent) {
  ArchiveFile file(path);
  uint64_t size = 0;
  if (!file.IsOpen() || !file.Size(size) || size < kEndRecordSize) return false;
  const uint64_t back = size < kMaxComment + kEndRecordSize ? size : kMaxComment + kEndRecordSize;
  std::vector<unsigned char> tail(static_cast<size_t>(back));
  if (!file.Read(size - back, tail.data(), tail.size())) return false;

  // minizip takes the ZIP64 record when a locator points at one, the plain record otherwise.
  static const unsigned char kLocator[] = {'P', 'K', 6, 7};
  static const unsigned char kEndRecord64[] = {'P', 'K', 6, 6};
  uint64_t at = 0;
  if (LastSignature(tail, size - back, kLocator, at) && at + kLocatorSize <= size) {
    unsigned char locator[kLocatorSize];
    unsigned char record[kEndRecord64Size];
    if (file.Read(at, locator, sizeof locator) && Field32(locator + 4) == 0 &&
        Field32(locator + 16) == 1 && file.Read(Field64(locator + 8), record, sizeof record) &&
        std::memcmp(record, kEndRecord64, sizeof kEndRecord64) == 0) {
      extent.entries = Field64(record + 32);
      extent.size = Field64(record + 40);
      extent.offset = Field64(record + 48);
      return true;
    }
  }
  static const unsigned char kSignature[] = {'P', 'K', 5, 6};
  if (!LastSignature(tail, size - back, kSignature, at) || at + kEndRecordSize > size) {
    return false;
  }
  const unsigned char* record = &tail[static_cast<size_t>(at - (size - back))];
  extent.entries = Field16(record + 10);
  extent.size = Field32(record + 12);
  extent.offset = Field32(record + 16);
  return true;
}

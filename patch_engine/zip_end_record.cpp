#include "zip_end_record.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kEndRecordSize = 22;
constexpr size_t kMaxComment = 0xffff;

unsigned Field16(const unsigned char* p) { return p[0] | (p[1] << 8); }

unsigned long Field32(const unsigned char* p) {
  return Field16(p) | (static_cast<unsigned long>(Field16(p + 2)) << 16);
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

#include "zip_extents.h"

#include <algorithm>

bool ExtentsOverlap(std::vector<ZipRecord>& records) {
  std::sort(records.begin(), records.end(), [](const ZipRecord& a, const ZipRecord& b) {
    return a.data_start < b.data_start;
  });
  uint64_t end_before = 0;
  for (const ZipRecord& record : records) {
    if (record.compressed_size == 0) continue;  // no bytes to share
    if (record.data_start < end_before) return true;
    const uint64_t start = record.data_start;
    // Saturates instead of wrapping: a claimed size past the offsets' range reaches the end.
    const uint64_t end = record.compressed_size > UINT64_MAX - start
                             ? UINT64_MAX
                             : start + record.compressed_size;
    // An earlier extent may reach past this one's end: the furthest end so far counts.
    end_before = std::max(end_before, end);
  }
  return false;
}

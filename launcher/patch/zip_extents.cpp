/*
 * Reports whether any two archive entries' compressed data share bytes: empty extents are dropped,
 * the rest are sorted by start, and each start is compared with the previous extent's end.
 */
#include "zip_extents.h"

#include <algorithm>

bool ExtentsOverlap(std::vector<DataExtent> extents) {
  extents.erase(std::remove_if(extents.begin(), extents.end(),
                               [](const DataExtent& e) { return e.size == 0; }),
                extents.end());
  std::sort(extents.begin(), extents.end(),
            [](const DataExtent& a, const DataExtent& b) { return a.start < b.start; });
  uint64_t end_before = 0;
  for (size_t i = 0; i < extents.size(); ++i) {
    // Example: {0,10} then {5,3} gives 5 < 10, an overlap; {10,3} would touch without sharing.
    if (i > 0 && extents[i].start < end_before) return true;
    const uint64_t start = extents[i].start;
    // Saturates instead of wrapping: a claimed size past the offsets' range reaches the end.
    end_before = extents[i].size > UINT64_MAX - start ? UINT64_MAX : start + extents[i].size;
  }
  return false;
}

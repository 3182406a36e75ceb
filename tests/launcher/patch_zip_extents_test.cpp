#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zip_extents.h"

namespace {

struct Extent {
  uint64_t start;
  uint64_t size;
};

TEST(ZipExtents, OverlapIsAnySharedByteWhereverTheRecordsStart) {
  constexpr uint64_t kFar = uint64_t{5} << 30;  // past 32 bits
  const struct {
    const char* label;
    std::vector<Extent> extents;
    bool overlap;
  } cases[] = {
      {"none", {}, false},
      {"one", {{10, 5}}, false},
      {"back to back", {{0, 10}, {10, 10}, {20, 1}}, false},
      {"back to back, listed backwards", {{20, 1}, {10, 10}, {0, 10}}, false},
      {"same start", {{10, 5}, {10, 5}}, true},
      {"second begins inside the first", {{0, 10}, {9, 10}}, true},
      {"second begins inside the first, listed backwards", {{9, 10}, {0, 10}}, true},
      {"one inside another", {{0, 100}, {40, 10}}, true},
      {"a long one over a later one, a short one between", {{0, 100}, {10, 5}, {50, 5}}, true},
      {"empty ones share no byte", {{0, 10}, {5, 0}, {10, 0}, {10, 5}}, false},
      {"a claim past the offsets' range reaches the end", {{UINT64_MAX - 5, 100}, {kFar, 1}},
       false},
      {"a claim past the offsets' range covers what follows",
       {{kFar, UINT64_MAX}, {UINT64_MAX - 1, 1}}, true},
      {"apart only in their high 32 bits", {{(uint64_t{4} << 30) + 10, 5}, {12, 5}}, false},
      {"overlapping past 4 GiB", {{kFar, 10}, {kFar + 5, 10}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<ZipRecord> records;
    for (const Extent& e : c.extents) {
      ZipRecord record;
      record.data_start = e.start;
      record.compressed_size = e.size;
      records.push_back(record);
    }
    EXPECT_EQ(ExtentsOverlap(records), c.overlap);
  }
}

}  // namespace

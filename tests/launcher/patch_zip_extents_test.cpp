#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "file_util.h"
#include "patch_env.h"
#include "patch_unpack.h"
#include "text_util.h"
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

// A folder and three files in an archive whose central directory is mutated the ways a damaged download is:
// the end record's count, the directory's size and offset, a record's name, extra or comment
// length running past the directory, a record's signature garbled, and these together. Every
// one fails to unpack, as a damaged archive does; the sound archive unpacks. minizip's own walk
// stops at the count and reads each record by its lengths, so several of them (a count one
// short with the next record garbled; the last record's comment running into the end record)
// read as whole without the check that the walk fills the directory exactly.
class DirectoryMutations : public ::testing::Test {
 protected:
  static uint32_t Get(const std::string& b, size_t at, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
  }
  static void Set(std::string& b, size_t at, int width, uint32_t v) {
    for (int i = 0; i < width; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  }

  void SetUp() override {
    sound_ = patch_test::MakeZip({{"pkres/", ""},
                                  {"pkres/a.dat", std::string(300, 'a')},
                                  {"pkres/b.dat", "bee"},
                                  {"pkres/c.dat", std::string(40, 'c')}});
    ASSERT_GE(sound_.size(), 22u);
    end_ = sound_.size() - 22;  // no archive comment
    ASSERT_EQ(Get(sound_, end_, 4), 0x06054b50u);
    ASSERT_EQ(Get(sound_, end_ + 10, 2), 4u);
    const size_t offset = Get(sound_, end_ + 16, 4);
    for (size_t at = offset; records_.size() < 4; ) {
      ASSERT_EQ(Get(sound_, at, 4), 0x02014b50u);
      records_.push_back(at);
      at += 46 + Get(sound_, at + 28, 2) + Get(sound_, at + 30, 2) + Get(sound_, at + 32, 2);
    }
    directory_end_ = offset + Get(sound_, end_ + 12, 4);
  }

  // True when the archive's bytes unpack as a whole archive.
  bool Unpacks(const std::string& bytes, const std::string& label) {
    const std::wstring archive = install_ / L"mutated.zip";
    const std::wstring out = install_ / L"out";
    DeleteDirectory(out);
    CreateDirectories(out, false);  // as the unpack step makes it
    EXPECT_TRUE(patch_test::WriteFile(archive, bytes)) << label;
    std::string archive_utf8, out_utf8;
    WideToUtf8(archive, archive_utf8);
    WideToUtf8(out, out_utf8);
    return UnzipToDirectory(archive_utf8, out_utf8, nullptr);
  }

  void SetCount(std::string& b, uint32_t count) const {
    Set(b, end_ + 8, 2, count);
    Set(b, end_ + 10, 2, count);
  }
  // The length field (28 name, 30 extra, 32 comment) of record k.
  size_t Field(size_t k, size_t field) const { return records_[k] + field; }

  patch_test::InstallDir install_;
  std::string sound_;
  size_t end_ = 0;
  size_t directory_end_ = 0;
  std::vector<size_t> records_;
};

TEST_F(DirectoryMutations, OnlyAWalkThatFillsTheDirectoryExactlyUnpacks) {
  ASSERT_TRUE(Unpacks(sound_, "sound"));
  struct Mutant {
    std::string label;
    std::string bytes;
  };
  std::vector<Mutant> mutants;
  auto add = [&](const std::string& label, std::string bytes) {
    mutants.push_back({label, std::move(bytes)});
  };
  // Counts, alone and with a later record garbled so that it reads as no record at all.
  for (uint32_t count : {1u, 2u, 3u, 5u, 0xffffu}) {
    std::string b = sound_;
    SetCount(b, count);
    add("count " + std::to_string(count), b);
    for (size_t k = count; k < records_.size(); ++k) {
      for (size_t byte : {0u, 2u, 3u}) {
        std::string g = b;
        g[records_[k] + byte] ^= 0x20;
        add("count " + std::to_string(count) + ", record " + std::to_string(k) +
                " signature byte " + std::to_string(byte) + " garbled",
            g);
      }
    }
  }
  // The directory's size and offset.
  const uint32_t size = Get(sound_, end_ + 12, 4);
  for (int64_t d : {-1000, -47, -46, -1, 1, 46, 1000}) {
    std::string b = sound_;
    Set(b, end_ + 12, 4, static_cast<uint32_t>(size + d));
    add("size " + std::to_string(d), b);
  }
  const uint32_t offset = Get(sound_, end_ + 16, 4);
  for (int64_t d : {-1, 1, 46}) {
    std::string b = sound_;
    Set(b, end_ + 16, 4, static_cast<uint32_t>(offset + d));
    add("offset " + std::to_string(d), b);
  }
  // A record's lengths running past the directory: into the end record, or far past the file.
  for (size_t k = 0; k < records_.size(); ++k) {
    for (size_t field : {28u, 30u, 32u}) {
      const uint32_t now = Get(sound_, Field(k, field), 2);
      const uint32_t record_end = static_cast<uint32_t>(
          records_[k] + 46 + Get(sound_, records_[k] + 28, 2) +
          Get(sound_, records_[k] + 30, 2) + Get(sound_, records_[k] + 32, 2));
      const uint32_t room = static_cast<uint32_t>(directory_end_) - record_end;
      for (uint32_t past : {1u, 4u, 22u, 0xffffu}) {
        if (now + room + past > 0xffff) continue;
        std::string b = sound_;
        Set(b, Field(k, field), 2, now + room + past);
        add("record " + std::to_string(k) + " field " + std::to_string(field) + " runs " +
                std::to_string(past) + " past the directory",
            b);
      }
    }
  }
  // Together: the count one short and the last counted record's comment reaching over the
  // uncounted one and past the directory. (Reaching exactly to its end, the comment holds the
  // fourth record's bytes, and the archive is a whole one of three files.)
  for (uint32_t over : {1u, 3u}) {
    std::string b = sound_;
    SetCount(b, 3);
    Set(b, Field(2, 32), 2, static_cast<uint32_t>(directory_end_ - records_[3]) + over);
    add("count 3, the third record's comment over the fourth and " + std::to_string(over) +
            " bytes past it",
        b);
  }
  int unpacked = 0;
  for (const Mutant& m : mutants) {
    SCOPED_TRACE(m.label);
    const bool whole = Unpacks(m.bytes, m.label);
    EXPECT_FALSE(whole) << "a damaged archive unpacked as whole";
    unpacked += whole;
  }
  std::printf("%zu mutated archives, %d unpacked\n", mutants.size(), unpacked);
}

}  // namespace

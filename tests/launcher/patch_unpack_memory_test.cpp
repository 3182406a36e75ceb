// Extraction of entries far larger than the memory a 32-bit repair tool can spare: each runs
// in a child process that does nothing else, so its peak working set is the extraction's.
#include <gtest/gtest.h>

#include <windows.h>

#include <minizip/zip.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "file_util.h"
#include "patch_env.h"
#include "text_util.h"
#include "zip_file.h"

namespace {

using patch_test::InstallDir;
using patch_test::ReadFile;

constexpr uint64_t kMiB = uint64_t{1} << 20;
// A few MiB of the probe's own (Wine's libraries, the C runtime) plus the pieces in flight:
// far below any whole entry tested here.
constexpr uint64_t kPeakBound = 64 * kMiB;
constexpr size_t kBlock = size_t{1} << 20;

std::string Utf8(const std::wstring& text) {
  std::string out;
  return WideToUtf8(text, out);
}

// An archive of entries of zeros, each `size` bytes, deflated as they are written: gigabytes of
// zeros take a few MiB on disk.
bool WriteZerosArchive(const std::wstring& path, const std::vector<std::pair<std::string, uint64_t>>& entries) {
  zipFile zip = zipOpen64(Utf8(path).c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  const std::vector<unsigned char> zeros(kBlock, 0);
  bool ok = true;
  for (const auto& entry : entries) {
    zip_fileinfo info = {};
    // ZIP64 fields only where the sizes need them, as writers do.
    const int zip64 = entry.second >= 0xffffffffu ? 1 : 0;
    ok = ok && zipOpenNewFileInZip64(zip, entry.first.c_str(), &info, nullptr, 0, nullptr, 0,
                                     nullptr, Z_DEFLATED, 1, zip64) == ZIP_OK;
    for (uint64_t left = entry.second; ok && left > 0;) {
      const unsigned n = static_cast<unsigned>(left < kBlock ? left : kBlock);
      ok = zipWriteInFileInZip(zip, zeros.data(), n) == ZIP_OK;
      left -= n;
    }
    ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
  }
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

uint32_t ZerosCrc(uint64_t size) {
  const std::vector<unsigned char> zeros(kBlock, 0);
  uLong crc = crc32(0, nullptr, 0);
  for (uint64_t left = size; left > 0;) {
    const uInt n = static_cast<uInt>(left < kBlock ? left : kBlock);
    crc = crc32(crc, zeros.data(), n);
    left -= n;
  }
  return static_cast<uint32_t>(crc);
}

void Put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}
void Put64(std::string& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v));
  Put32(out, static_cast<uint32_t>(v >> 32));
}

// A stored entry's fields shared by its local and central records (version needed .. extra
// length).
std::string StoredFields(const std::string& name, const std::string& content, uint32_t extra) {
  std::string out;
  Put16(out, 45);
  Put16(out, 0);
  Put16(out, 0);  // stored
  Put16(out, 0);
  Put16(out, 0x21);
  Put32(out, crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                   static_cast<uInt>(content.size())));
  Put32(out, static_cast<uint32_t>(content.size()));
  Put32(out, static_cast<uint32_t>(content.size()));
  Put16(out, static_cast<uint32_t>(name.size()));
  Put16(out, extra);
  return out;
}

std::string LocalRecord(const std::string& name, const std::string& content) {
  std::string out;
  Put32(out, 0x04034b50);
  return out + StoredFields(name, content, 0) + name + content;
}

// A central record; an offset past 32 bits goes into a ZIP64 extra field.
std::string CentralRecord(const std::string& name, const std::string& content, uint64_t offset) {
  const bool wide_offset = offset >= 0xffffffffu;
  std::string out;
  Put32(out, 0x02014b50);
  Put16(out, 45);
  out += StoredFields(name, content, wide_offset ? 12 : 0);
  Put16(out, 0);  // comment length
  Put16(out, 0);  // disk
  Put16(out, 0);  // internal attributes
  Put32(out, 0);  // external attributes
  Put32(out, wide_offset ? 0xffffffffu : static_cast<uint32_t>(offset));
  out += name;
  if (wide_offset) {
    Put16(out, 1);
    Put16(out, 8);
    Put64(out, offset);
  }
  return out;
}

// The ZIP64 end record, its locator and an end record whose fields all defer to them.
std::string Zip64End(uint64_t entries, uint64_t directory_size, uint64_t directory_offset) {
  const uint64_t at = directory_offset + directory_size;
  std::string out;
  Put32(out, 0x06064b50);
  Put64(out, 44);
  Put16(out, 45);
  Put16(out, 45);
  Put32(out, 0);
  Put32(out, 0);
  Put64(out, entries);
  Put64(out, entries);
  Put64(out, directory_size);
  Put64(out, directory_offset);
  Put32(out, 0x07064b50);
  Put32(out, 0);
  Put64(out, at);
  Put32(out, 1);
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, 0xffff);
  Put16(out, 0xffff);
  Put32(out, 0xffffffffu);
  Put32(out, 0xffffffffu);
  Put16(out, 0);
  return out;
}

// Writes an archive of stored entries at the given offsets, streamed: the gaps between them are
// seeked over, so they are holes in the file and take no disk. Each entry: name, content, offset.
struct StoredAt {
  std::string name;
  std::string content;
  uint64_t offset;
};
bool WriteSparseArchive(const std::wstring& path, const std::vector<StoredAt>& entries) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  bool ok = true;
  uint64_t end = 0;
  for (const StoredAt& e : entries) {
    const std::string local = LocalRecord(e.name, e.content);
    ok = ok && _fseeki64(f, static_cast<int64_t>(e.offset), SEEK_SET) == 0 &&
         std::fwrite(local.data(), 1, local.size(), f) == local.size();
    end = e.offset + local.size();
  }
  std::string directory;
  for (const StoredAt& e : entries) directory += CentralRecord(e.name, e.content, e.offset);
  const std::string tail = directory + Zip64End(entries.size(), directory.size(), end);
  ok = ok && std::fwrite(tail.data(), 1, tail.size(), f) == tail.size();
  return std::fclose(f) == 0 && ok;
}

// Writes an archive of `count` empty stored entries all named `name`, a piece at a time.
bool WriteManyEntriesArchive(const std::wstring& path, uint64_t count, const std::string& name) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  bool ok = true;
  std::string piece;
  const auto flush = [&](bool last) {
    if (piece.size() < (1u << 20) && !last) return;
    ok = ok && std::fwrite(piece.data(), 1, piece.size(), f) == piece.size();
    piece.clear();
  };
  const std::string local = LocalRecord(name, "");
  for (uint64_t i = 0; i < count; ++i) {
    piece += local;
    flush(false);
  }
  const uint64_t directory_offset = count * local.size();
  for (uint64_t i = 0; i < count; ++i) {
    piece += CentralRecord(name, "", i * local.size());
    flush(false);
  }
  const uint64_t directory_size = count * CentralRecord(name, "", 0).size();
  piece += Zip64End(count, directory_size, directory_offset);
  flush(true);
  return std::fclose(f) == 0 && ok;
}

struct FileSum {
  uint64_t size = 0;
  uint32_t crc = 0;
  bool read = false;
};

FileSum SumFile(const std::wstring& path) {
  FileSum sum;
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return sum;
  std::vector<unsigned char> buffer(4 * kBlock);
  uLong crc = crc32(0, nullptr, 0);
  DWORD n = 0;
  while (::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) && n > 0) {
    crc = crc32(crc, buffer.data(), n);
    sum.size += n;
  }
  ::CloseHandle(file);
  sum.crc = static_cast<uint32_t>(crc);
  sum.read = true;
  return sum;
}

struct ProbeResult {
  bool ran = false;
  bool extracted = false;
  uint64_t peak_working_set = 0;
};

// Runs patch_extract_probe on the archive; the probe reports whether the extraction succeeded
// and its process's peak working set.
ProbeResult RunProbe(const std::wstring& archive, const std::wstring& folder,
                     const std::wstring& report) {
  ProbeResult result;
  kit_test::ChildProcess probe;
  if (!probe.Start(L"patch_extract_probe.exe",
                   L"\"" + archive + L"\" \"" + folder + L"\" \"" + report + L"\"")) {
    return result;
  }
  if (probe.Wait(540000) != 0) return result;
  int ok = 0;
  unsigned long long peak = 0;
  if (std::sscanf(ReadFile(report).c_str(), "%d %llu", &ok, &peak) != 2) return result;
  result.ran = true;
  result.extracted = ok == 1;
  result.peak_working_set = peak;
  return result;
}

class PatchUnpackMemory : public ::testing::Test {
 protected:
  // Builds the archive, extracts it in the probe and checks every entry's size and CRC; the
  // gigabytes written are deleted again before the test ends.
  void ExtractZeros(const std::vector<std::pair<std::string, uint64_t>>& entries) {
    const std::wstring archive = install_ / L"zeros.zip";
    const std::wstring out = install_ / L"out";
    ASSERT_TRUE(WriteZerosArchive(archive, entries));
    ASSERT_TRUE(CreateDirectories(out, false));
    const ProbeResult probe = RunProbe(archive, out, install_ / L"report.txt");
    ASSERT_TRUE(probe.ran);
    EXPECT_TRUE(probe.extracted);
    EXPECT_LT(probe.peak_working_set, kPeakBound) << probe.peak_working_set / kMiB << " MiB";
    for (const auto& entry : entries) {
      SCOPED_TRACE(entry.first);
      const std::wstring file = out + L"\\" + std::wstring(entry.first.begin(), entry.first.end());
      const FileSum sum = SumFile(file);
      EXPECT_TRUE(sum.read);
      EXPECT_EQ(sum.size, entry.second);
      EXPECT_EQ(sum.crc, ZerosCrc(entry.second));
      ::DeleteFileW(file.c_str());
    }
    ::DeleteFileW(archive.c_str());
  }

  InstallDir install_;
};

// Past 2 GiB a signed 32-bit size turns negative, and no 32-bit process has a block this big.
TEST_F(PatchUnpackMemory, EntryOverTwoGibStreamsInBoundedMemory) {
  ExtractZeros({{"big.bin", (uint64_t{2} << 30) + 12345}});
}

TEST_F(PatchUnpackMemory, ThreeEntriesOfThreeHundredMbStreamInBoundedMemory) {
  ExtractZeros({{"a.bin", 300000000}, {"b.bin", 300000000}, {"c.bin", 300000000}});
}

// Past 4 GiB the sizes live in ZIP64 fields only: a reader that keeps 32 bits of them sees an
// entry of 12345 bytes inflate to gigabytes.
TEST_F(PatchUnpackMemory, EntryOverFourGibWithZip64SizesStreamsWhole) {
  ExtractZeros({{"huge.bin", (uint64_t{4} << 30) + 12345}});
}

// The second entry's local header, the directory and its end records lie past 4 GiB; what lies
// between is a hole in the file, so the archive takes a few KiB of disk.
TEST_F(PatchUnpackMemory, EntryPastFourGibIsFoundByItsZip64Offset) {
  const std::wstring archive = install_ / L"far.zip";
  const std::wstring out = install_ / L"out";
  ASSERT_TRUE(WriteSparseArchive(archive, {{"near.txt", "near", 0},
                                           {"far.txt", "far", (uint64_t{4} << 30) + 4096}}));
  ASSERT_TRUE(CreateDirectories(out, false));
  const ProbeResult probe = RunProbe(archive, out, install_ / L"report.txt");
  ::DeleteFileW(archive.c_str());
  ASSERT_TRUE(probe.ran);
  EXPECT_TRUE(probe.extracted);
  EXPECT_EQ(ReadFile(out + L"\\near.txt"), "near");
  EXPECT_EQ(ReadFile(out + L"\\far.txt"), "far");
}

// Two million records of one short name, all of empty entries: 150 MB on disk, and a directory
// far past the entries a full package has. Refused as a whole, in bounded memory.
TEST_F(PatchUnpackMemory, DirectoryOfMillionsOfEntriesIsRefusedInBoundedMemory) {
  const std::wstring archive = install_ / L"many.zip";
  const std::wstring out = install_ / L"out";
  ASSERT_TRUE(WriteManyEntriesArchive(archive, 2000000, "a"));
  ASSERT_TRUE(CreateDirectories(out, false));
  const ProbeResult probe = RunProbe(archive, out, install_ / L"report.txt");
  ::DeleteFileW(archive.c_str());
  ASSERT_TRUE(probe.ran);
  EXPECT_FALSE(probe.extracted);
  EXPECT_LT(probe.peak_working_set, kPeakBound) << probe.peak_working_set / kMiB << " MiB";
  std::printf("peak working set of the extraction: %llu KiB\n",
              static_cast<unsigned long long>(probe.peak_working_set >> 10));
  EXPECT_FALSE(patch_test::Exists(out + L"\\a"));
}

// A directory at both its bounds, every name refused (so no entry is read and nothing written):
// what the probe holds is the directory itself, within the same bound as an extraction.
TEST_F(PatchUnpackMemory, DirectoryAtItsBoundsFitsInBoundedMemory) {
  const std::wstring archive = install_ / L"bound.zip";
  const std::wstring out = install_ / L"out";
  const size_t name_size = static_cast<size_t>(ZipFile::kMaxNameBytes / ZipFile::kMaxEntries);
  ASSERT_TRUE(WriteManyEntriesArchive(archive, ZipFile::kMaxEntries,
                                      "../" + std::string(name_size - 3, 'n')));
  ASSERT_TRUE(CreateDirectories(out, false));
  const ProbeResult probe = RunProbe(archive, out, install_ / L"report.txt");
  ::DeleteFileW(archive.c_str());
  ASSERT_TRUE(probe.ran);
  EXPECT_FALSE(probe.extracted);
  EXPECT_LT(probe.peak_working_set, kPeakBound) << probe.peak_working_set / kMiB << " MiB";
}

}  // namespace

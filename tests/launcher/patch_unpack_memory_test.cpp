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
    ok = ok && zipOpenNewFileInZip64(zip, entry.first.c_str(), &info, nullptr, 0, nullptr, 0,
                                     nullptr, Z_DEFLATED, 1, 0) == ZIP_OK;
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
  if (probe.Wait(240000) != 0) return result;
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

}  // namespace

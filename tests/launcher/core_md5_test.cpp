/*
 * Checks the MD5 routines against fixed digests. Each message is hashed two ways: through
 * FileMd5Hex, which reads it from a file, and through DigestOf, which calls Md5Init, Md5Update and
 * Md5Final directly. Both must give the same lowercase hex text. Further tests show that splitting
 * input into uneven Update calls changes nothing, that Final zeroes the state, and that a missing
 * or empty path yields empty text.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core_test_util.h"
#include "md5.h"

namespace {

// Runs Init, Update and Final on the whole string in one Update call. Its result is the one-piece
// reference that the other tests compare against.
std::wstring DigestOf(const std::string& bytes) {
  Md5State context;
  Md5Init(context);
  Md5Update(context, bytes.data(), bytes.size());
  unsigned char digest[16];
  Md5Final(context, digest);
  wchar_t hex[33];
  // Each byte becomes two lowercase hex digits. The count of 3 leaves room for swprintf's
  // terminating NUL, which the next pass overwrites, so 16 bytes fill 32 characters plus a final
  // NUL in hex[33].
  for (int i = 0; i < 16; ++i) swprintf(hex + i * 2, 3, L"%02x", digest[i]);
  return hex;
}

// The RFC 1321 test suite, each message written to a file first.
TEST(FileMd5Hex, Rfc1321Suite) {
  const struct {
    std::string message;
    const wchar_t* digest;
  } suite[] = {
      {"", L"d41d8cd98f00b204e9800998ecf8427e"},
      {"a", L"0cc175b9c0f1b6a831c399e269772661"},
      {"abc", L"900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", L"f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", L"c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       L"d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       L"57edf4a22be3c955ac49da2e2107b67a"},
  };
  core_test::TempDir dir;
  for (const auto& c : suite) {
    // The same path is rewritten for each case, so the "wb" open in WriteBytes must cut off longer
    // earlier content. The empty message tests a zero-length file.
    const std::wstring path = dir / L"msg.bin";
    ASSERT_TRUE(core_test::WriteBytes(path, c.message));
    EXPECT_EQ(c.digest, FileMd5Hex(path)) << c.message;
    EXPECT_EQ(c.digest, DigestOf(c.message)) << c.message;
  }
}

// 5 MiB + 123 bytes: crosses the 2048-byte read chunks and the 64-byte blocks unevenly.
TEST(FileMd5Hex, SeveralMebibytesMatchKnownDigestAndOnePieceHash) {
  const size_t n = 5 * 1024 * 1024 + 123;
  std::string bytes(n, '\0');
  // The byte value depends on position, so a chunk that was skipped, repeated or misplaced would
  // change the digest.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 31 + (i >> 8)) & 0xff);
  core_test::TempDir dir;
  ASSERT_TRUE(core_test::WriteBytes(dir / L"big.bin", bytes));
  EXPECT_EQ(L"270fb00e7f9f2ca5f5435cd97d77c9f5", FileMd5Hex(dir / L"big.bin"));
  EXPECT_EQ(L"270fb00e7f9f2ca5f5435cd97d77c9f5", DigestOf(bytes));
}

TEST(Md5, UpdatesInOddPiecesEqualOneUpdate) {
  std::string bytes(4099, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  // Steps near 56 and 64 make piece ends fall where the length field starts and on the 64-byte
  // block edge. With 4099 bytes the last piece is shorter than the step; for step 64 it holds 4099
  // - 64*64 = 3 bytes.
  for (size_t step : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 2047u}) {
    Md5State context;
    Md5Init(context);
    for (size_t at = 0; at < bytes.size(); at += step) {
      Md5Update(context, bytes.data() + at, std::min(step, bytes.size() - at));
      // A zero-length update between pieces must leave the state unchanged.
      Md5Update(context, bytes.data(), 0);
    }
    unsigned char digest[16];
    Md5Final(context, digest);
    wchar_t hex[33];
    for (int i = 0; i < 16; ++i) swprintf(hex + i * 2, 3, L"%02x", digest[i]);
    EXPECT_EQ(DigestOf(bytes), std::wstring(hex)) << "step " << step;
    // Final leaves nothing of the message behind.
    const Md5State zero = {};
    // Compares raw bytes, so padding inside Md5State must also read as zero after Final.
    EXPECT_EQ(0, std::memcmp(&zero, &context, sizeof(context)));
  }
}

TEST(FileMd5Hex, MissingFileOrFolderGivesEmptyText) {
  core_test::TempDir dir;
  EXPECT_EQ(L"", FileMd5Hex(dir / L"missing.bin"));
  // An empty path gives empty text, just like a missing file.
  EXPECT_EQ(L"", FileMd5Hex(L""));
}

}  // namespace

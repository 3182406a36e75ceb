// The PNG writer's output read back with zlib: signature, chunk CRCs, header and every pixel.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <vector>

#include "png_writer.h"

namespace {

// Reads four bytes as a big-endian value, the inverse of the writer's PutBig32.
uint32_t Big32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

TEST(PngWriter, WritesRgbaRowsThatInflateBackToThePixels) {
  const int w = 5, h = 3;
  std::vector<uint8_t> bgra(w * h * 4);
  // Bytes i*37+11 (mod 256) differ from their neighbours, so a missed blue/red swap or a shifted
  // pixel shows up.
  for (size_t i = 0; i < bgra.size(); ++i) bgra[i] = static_cast<uint8_t>(i * 37 + 11);
  const std::vector<uint8_t> png = kit_test::EncodePngFromBgra(w, h, bgra.data());
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 8),
            (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));

  std::vector<uint8_t> idat;
  std::vector<std::string> types;
  size_t at = 8;
  // Each chunk is 12 bytes of framing (length, type, CRC) plus len data bytes, so the loop stops
  // once no full frame is left.
  while (at + 12 <= png.size()) {
    const uint32_t len = Big32(&png[at]);
    ASSERT_LE(at + 12 + len, png.size());
    const std::string type(png.begin() + at + 4, png.begin() + at + 8);
    types.push_back(type);
    // The CRC is over len+4 bytes starting at the type, which matches what PutChunk hashes.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), &png[at + 4], len + 4);
    EXPECT_EQ(Big32(&png[at + 8 + len]), crc) << type;
    if (type == "IHDR") {
      ASSERT_EQ(len, 13u);
      EXPECT_EQ(Big32(&png[at + 8]), uint32_t(w));
      EXPECT_EQ(Big32(&png[at + 12]), uint32_t(h));
      EXPECT_EQ(png[at + 16], 8);  // bit depth
      EXPECT_EQ(png[at + 17], 6);  // RGBA
    }
    // IDAT data is concatenated in case there are several; the zlib stream spans all of them.
    if (type == "IDAT") idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + len);
    at += 12 + len;
  }
  // Landing exactly on the end proves there are no trailing bytes after IEND.
  EXPECT_EQ(at, png.size());
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));

  // 3 rows of 1 + 5*4 = 21 bytes, 63 in all; inflating must give exactly that.
  std::vector<uint8_t> raw(h * (1 + w * 4));
  uLongf raw_size = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &raw_size, idat.data(), idat.size()), Z_OK);
  ASSERT_EQ(raw_size, raw.size());
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = &raw[y * (1 + w * 4)];
    EXPECT_EQ(row[0], 0);  // no filter
    for (int x = 0; x < w; ++x) {
      const uint8_t* src = &bgra[(y * w + x) * 4];
      const uint8_t* dst = row + 1 + x * 4;
      // Red comes from source byte 2 and blue from byte 0.
      EXPECT_EQ(dst[0], src[2]);
      EXPECT_EQ(dst[1], src[1]);
      EXPECT_EQ(dst[2], src[0]);
      EXPECT_EQ(dst[3], src[3]);
    }
  }
  // A zero width yields an empty result rather than a file.
  EXPECT_TRUE(kit_test::EncodePngFromBgra(0, 3, bgra.data()).empty());
}

}  // namespace

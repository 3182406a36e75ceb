/*
 * Turns a top-down BGRA pixel buffer into an in-memory PNG file, and can also write that file to a
 * wide-character path. Each row gets a filter byte of 0, and each pixel's blue and red bytes are
 * swapped to give RGBA. The rows are deflated in one pass with zlib. The result is wrapped as
 * signature, IHDR, one IDAT and IEND, and each chunk is framed by PutChunk. WritePngFromBgra only
 * encodes and then writes the bytes.
 */
#include "png_writer.h"

#include <zlib.h>

#include <cstdio>

namespace kit_test {
namespace {

// Writes v most significant byte first, the byte order PNG uses for lengths, sizes and CRCs.
void PutBig32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Length, type, data, then the CRC over type and data.
void PutChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  PutBig32(out, static_cast<uint32_t>(data.size()));
  // Marks where the type starts, so the CRC covers the type and data but not the length written
  // just before.
  const size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  // crc32(0, Z_NULL, 0) gives zlib's initial CRC value, and the second call runs it over the type
  // and data.
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), out.data() + type_at,
                          static_cast<uInt>(out.size() - type_at));
  PutBig32(out, static_cast<uint32_t>(crc));
}

}  // namespace

std::vector<uint8_t> EncodePngFromBgra(int width, int height, const uint8_t* bgra) {
  if (width <= 0 || height <= 0 || bgra == nullptr) return {};
  // Four bytes per pixel, so width 5 gives 20 bytes per source row and 21 per output row once the
  // filter byte is added.
  const size_t row = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> raw;
  raw.reserve((row + 1) * height);
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    const uint8_t* p = bgra + row * y;
    for (int x = 0; x < width; ++x, p += 4) {
      // Emits red, green, blue, alpha from the source's blue, green, red, alpha.
      raw.push_back(p[2]);
      raw.push_back(p[1]);
      raw.push_back(p[0]);
      raw.push_back(p[3]);
    }
  }
  // compressBound is the worst-case size; compress2 lowers packed_size to the real length, and the
  // resize below trims to it.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()),
                Z_BEST_SPEED) != Z_OK) {
    return {};
  }
  packed.resize(packed_size);

  // The fixed eight-byte PNG signature that every file starts with.
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBig32(header, static_cast<uint32_t>(width));
  PutBig32(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, filter set 0, no interlace
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", packed);
  // IEND carries no data, so it is just a zero length, the type and its CRC.
  PutChunk(png, "IEND", {});
  return png;
}

bool WritePngFromBgra(const std::wstring& path, int width, int height, const uint8_t* bgra) {
  const std::vector<uint8_t> png = EncodePngFromBgra(width, height, bgra);
  if (png.empty()) return false;
  FILE* file = _wfopen(path.c_str(), L"wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  // fclose is checked as well, because buffered bytes are flushed there and that flush can fail
  // after fwrite reported success.
  return std::fclose(file) == 0 && ok;
}

}  // namespace kit_test

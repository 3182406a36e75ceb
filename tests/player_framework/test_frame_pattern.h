// The pixels test_player writes, so a reader in another process can check every byte it
// copied out: the first 4 bytes are the frame's sequence number (little-endian), every later
// byte a function of that number and its offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kit_test {

inline uint8_t TestFrameByte(uint32_t seq, size_t offset) {
  return static_cast<uint8_t>(seq * 131u + static_cast<uint32_t>(offset) * 7u + (offset >> 12));
}

inline void FillTestFrame(uint8_t* pixels, size_t bytes, uint32_t seq) {
  for (size_t i = 4; i < bytes; ++i) pixels[i] = TestFrameByte(seq, i);
  const uint8_t le[4] = {static_cast<uint8_t>(seq), static_cast<uint8_t>(seq >> 8),
                         static_cast<uint8_t>(seq >> 16), static_cast<uint8_t>(seq >> 24)};
  std::memcpy(pixels, le, bytes < 4 ? bytes : 4);
}

// The sequence number in the first 4 bytes (0 when fewer than 4 bytes).
inline uint32_t TestFrameSeq(const uint8_t* pixels, size_t bytes) {
  if (bytes < 4) return 0;
  return static_cast<uint32_t>(pixels[0]) | (static_cast<uint32_t>(pixels[1]) << 8) |
         (static_cast<uint32_t>(pixels[2]) << 16) | (static_cast<uint32_t>(pixels[3]) << 24);
}

// True when every byte after the sequence number matches the pattern of that number.
inline bool CheckTestFrame(const uint8_t* pixels, size_t bytes) {
  const uint32_t seq = TestFrameSeq(pixels, bytes);
  for (size_t i = 4; i < bytes; ++i) {
    if (pixels[i] != TestFrameByte(seq, i)) return false;
  }
  return true;
}

}  // namespace kit_test

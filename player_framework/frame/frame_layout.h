// The shared block that carries one video frame from a player to the client library, and the
// names of the block and of the event that guards it. Header-only: the client library reads
// what the players write.
#pragma once

#include <cstdint>
#include <string>

constexpr uint32_t kFrameMemorySize = 0x2000000;  // 32 MiB
constexpr uint32_t kFramePixelOffset = 1024;
constexpr int32_t kFrameHeaderTag = 10000;
constexpr uint32_t kFrameBytesPerPixel = 4;

// The first 12 bytes of the block, little-endian. The two dimensions pass through exactly as
// the decoder gave them.
struct FrameHeader {
  int32_t Tag;
  int32_t Dim1;
  int32_t Dim2;
};
static_assert(sizeof(FrameHeader) == 12, "FrameHeader is three int32 on both sides");

// Pixel bytes of a dim1 x dim2 frame when it fits behind the header; 0 when it does not
// (non-positive or overflowing dimensions included).
inline uint32_t FramePixelBytes(int32_t dim1, int32_t dim2) {
  if (dim1 <= 0 || dim2 <= 0) return 0;
  const uint64_t n = static_cast<uint64_t>(dim1) * static_cast<uint64_t>(dim2) * kFrameBytesPerPixel;
  if (n + kFramePixelOffset > kFrameMemorySize) return 0;
  return static_cast<uint32_t>(n);
}

// stem + both numbers as 8 upper-case hexadecimal digits each.
inline std::wstring FrameNameWithIds(const wchar_t* stem, uint32_t a, uint32_t b) {
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring name(stem);
  for (uint32_t v : {a, b}) {
    for (int shift = 28; shift >= 0; shift -= 4) name += kHex[(v >> shift) & 0xF];
  }
  return name;
}
// "KALMORA_VX_LORVEX_VIDEO_FM_EVENT_%08X%08X": process id, time(NULL) at process start.
inline std::wstring FrameEventName(uint32_t process_id, uint32_t seconds) {
  return FrameNameWithIds(L"KALMORA_VX_LORVEX_VIDEO_FM_EVENT_", process_id, seconds);
}
// "KALMORA_VX_LORVEX_VIDEO_FM_%08X%08X": process id, time(NULL) when the block is made.
inline std::wstring FrameMemoryName(uint32_t process_id, uint32_t seconds) {
  return FrameNameWithIds(L"KALMORA_VX_LORVEX_VIDEO_FM_", process_id, seconds);
}

#include "picture.h"

namespace fennox {

void PaintFrame(int number, int frames, int width, int height, uint8_t* bgra) {
  const int span = frames > 1 ? frames - 1 : 1;
  // The bar's left edge runs from column 0 to width-1 over the clip. With width 320 and 30 frames,
  // frame 15 gives 319*15/29 = 165.
  const int bar_left = static_cast<int>(static_cast<int64_t>(width - 1) * number / span);
  const int bar_width = width / 16 > 0 ? width / 16 : 1;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bgra + static_cast<size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      uint8_t* p = row + static_cast<size_t>(x) * 4;
      const bool bar = x >= bar_left && x < bar_left + bar_width;
      if (bar) {
        p[0] = p[1] = p[2] = 255;
      } else {
        p[0] = static_cast<uint8_t>(255 * y / (height > 1 ? height - 1 : 1));      // blue
        // green: a triangle wave that drifts with the frame number, so frames differ smoothly
        const int wave = (255 * x / (width > 1 ? width - 1 : 1) + number * 8) % 510;
        p[1] = static_cast<uint8_t>(wave > 255 ? 510 - wave : wave);
        p[2] = static_cast<uint8_t>(255 - 255 * x / (width > 1 ? width - 1 : 1));  // red
      }
      p[3] = 255;
    }
  }
  // The stamp goes in last, over the painted first pixel.
  bgra[0] = static_cast<uint8_t>(number & 0xFF);
  bgra[1] = static_cast<uint8_t>((number >> 8) & 0xFF);
  bgra[2] = static_cast<uint8_t>((number >> 16) & 0xFF);
}

int FrameNumberOf(const uint8_t* bgra) { return bgra[0] | (bgra[1] << 8) | (bgra[2] << 16); }

}  // namespace fennox

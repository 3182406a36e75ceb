// The picture of one frame: a colour gradient with a bar that moves across as the clip plays,
// so a saved frame shows a person which frame it was. The first pixel carries the frame's
// number (blue, green, red = its low, middle and high byte) for tests to read back.
#pragma once

#include <cstdint>

namespace fennox {

// bgra: width x height pixels of 4 bytes (blue, green, red, alpha), rows top to bottom.
void PaintFrame(int number, int frames, int width, int height, uint8_t* bgra);
int FrameNumberOf(const uint8_t* bgra);

}  // namespace fennox

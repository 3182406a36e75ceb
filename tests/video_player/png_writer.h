// A minimal PNG writer for saving received video frames as pictures a person can open:
// 8-bit RGBA, no interlace, every row with filter 0, one zlib-compressed IDAT chunk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit_test {

// The whole file for width x height pixels given as 4 bytes each in blue, green, red, alpha
// order (the Windows order the players deliver); empty when the size is not positive.
std::vector<uint8_t> EncodePngFromBgra(int width, int height, const uint8_t* bgra);
bool WritePngFromBgra(const std::wstring& path, int width, int height, const uint8_t* bgra);

}  // namespace kit_test

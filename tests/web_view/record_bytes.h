// A WM_COPYDATA record laid out byte by byte, little-endian and unaligned, as a game sends it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct RecordBytes {
  std::vector<char> data;
  explicit RecordBytes(size_t size) : data(size, '\0') {}
  template <typename T>
  RecordBytes& At(size_t offset, T value) {
    std::memcpy(&data[offset], &value, sizeof value);
    return *this;
  }
  RecordBytes& Text(size_t offset, const std::string& text) {
    std::memcpy(&data[offset], text.data(), text.size());
    return *this;
  }
  RecordBytes& Wide(size_t offset, const std::wstring& text) {
    for (size_t i = 0; i < text.size(); ++i) At(offset + 2 * i, static_cast<uint16_t>(text[i]));
    return *this;
  }
};

// The text of line i of a trace-log test writer: long enough that a torn write would show.
#pragma once

#include <string>

namespace kit_test {

inline std::string TraceTestText(const std::string& writer, int i) {
  std::string text = writer + " " + std::to_string(i) + " ";
  for (int k = 0; k < 300; ++k) text += static_cast<char>('a' + (i + k) % 26);
  return text;
}

}  // namespace kit_test

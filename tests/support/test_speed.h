// How much slower than a host this machine runs the tests: the one factor the tests' waits for
// things that take machine time (a player process starting and connecting, a stream's frames)
// are multiplied by. The emulated guest's runner sets KIT_SLOW there (software emulation runs a
// program several times slower); elsewhere it is unset and the factor is 1. The same factor
// scales ctest's time limits in the guest, so a wait and the limit around it grow together.
// A wait scaled so only ends later when something is broken; a healthy run is not slowed.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdlib>

namespace kit_test {

// KIT_SLOW as a whole number of at least 1; anything else (unset, empty, 0, text) is 1.
inline unsigned SlowFactor() {
  static const unsigned factor = [] {
    char text[16] = {};
    const DWORD n = ::GetEnvironmentVariableA("KIT_SLOW", text, sizeof text);
    if (n == 0 || n >= sizeof text) return 1u;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    return (end != text && *end == '\0' && v >= 1 && v <= 100) ? static_cast<unsigned>(v) : 1u;
  }();
  return factor;
}

// A wait of ms milliseconds on a host, on this machine.
inline DWORD Scaled(DWORD ms) { return ms * SlowFactor(); }

template <class Rep, class Period>
std::chrono::milliseconds Scaled(std::chrono::duration<Rep, Period> wait) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(wait) * SlowFactor();
}

}  // namespace kit_test

#include "base/module_path.h"

std::wstring ModulePath(HMODULE module) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(module, &buffer[0], static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::wstring();
    // A result of the buffer's size means the path was cut to fit: try again with more room.
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    if (buffer.size() >= 32768) return std::wstring();
    buffer.resize(buffer.size() * 2);
  }
}

#include "patch_names.h"

#include <cstddef>
#include <string>
#include <type_traits>

namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

template <typename Char>
unsigned Unit(Char c) {
  return static_cast<typename std::make_unsigned<Char>::type>(c);
}

// Upper-case ASCII of one component's base name, the text Windows compares with its device
// names: cut at the first dot (any extension still names the device), trailing spaces
// dropped ("CON .txt" is the console). Other characters are kept as UTF-8, so the
// superscript digits that newer Windows also accepts after COM and LPT can be matched.
template <typename Char>
std::string DeviceBase(const Char* text, size_t size) {
  std::string base;
  for (size_t i = 0; i < size && text[i] != Char('.'); ++i) {
    const unsigned c = Unit(text[i]);
    if (c >= 'a' && c <= 'z') {
      base += static_cast<char>(c - 'a' + 'A');
    } else if (sizeof(Char) > 1 && c >= 0x80 && c < 0x800) {
      base += static_cast<char>(0xC0 | (c >> 6));
      base += static_cast<char>(0x80 | (c & 0x3F));
    } else if (sizeof(Char) > 1 && c >= 0x800) {
      base += '?';  // no device name holds such a character
    } else {
      base += static_cast<char>(c);
    }
  }
  while (!base.empty() && base.back() == ' ') base.pop_back();
  return base;
}

bool IsDeviceBase(const std::string& base) {
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (base == device) return true;
  }
  if (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0) return false;
  const std::string number = base.substr(3);
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// One path component as Windows would open it unchanged and as a file, not a device.
template <typename Char>
bool IsStableComponent(const Char* text, size_t size) {
  bool dots_only = true;
  for (size_t i = 0; i < size; ++i) {
    const unsigned c = Unit(text[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c != '.') dots_only = false;
  }
  // Windows drops trailing dots and spaces, so the file opened would not be the one checked.
  if (size == 0 || dots_only) return false;
  if (text[size - 1] == Char('.') || text[size - 1] == Char(' ')) return false;
  return !IsDeviceBase(DeviceBase(text, size));
}

}  // namespace

bool IsSafeVersionFolder(const std::wstring& version) {
  int numbers = 0;
  size_t i = 0;
  while (i < version.size()) {
    const size_t start = i;
    while (i < version.size() && IsDigit(version[i])) ++i;
    if (i == start) return false;
    ++numbers;
    if (i == version.size()) break;
    if (version[i] != L'.' || numbers == 3) return false;
    ++i;
    if (i == version.size()) return false;  // "1.2."
  }
  return numbers == 3;
}

bool IsPlainFileName(const std::wstring& name) {
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return false;
  return IsStableComponent(name.data(), name.size());
}

bool IsSafeEntryName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  // A NUL would end the name where the path is converted, after the check saw more of it.
  if (name.find(':') != std::string::npos || name.find('\0') != std::string::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (end > start && !IsStableComponent(name.data() + start, end - start)) return false;
    start = end + 1;
  }
  return true;
}

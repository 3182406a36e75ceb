/*
 * Checks patch-list text before it becomes part of a path: a version must be exactly three
 * dot-separated digit runs, a file name one component without separators or control characters,
 * and an archive entry name relative with no ".." component.
 */
#include "patch_names.h"

namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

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
  if (name.empty() || name == L"." || name == L"..") return false;
  for (wchar_t c : name) {
    if (c == L'\\' || c == L'/' || c == L':' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool IsSafeEntryName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.find(':') != std::string::npos) return false;
  size_t start = 0;
  // The <= bound also checks the last component, so "a/.." fails once start reaches 2 and end is
  // 4.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

#include "file_names.h"

#include <windows.h>

#include <unordered_set>

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Drops the dots and spaces that end the component which ends at out's end.
void DropComponentTail(std::wstring& out, size_t component_start) {
  while (out.size() > component_start && (out.back() == L'.' || out.back() == L' ')) {
    out.pop_back();
  }
}

}  // namespace

std::wstring FileNameKey(const std::wstring& name) {
  std::wstring out;
  out.reserve(name.size());
  size_t component_start = 0;
  for (wchar_t c : name) {
    if (IsSeparator(c)) {
      DropComponentTail(out, component_start);
      if (!out.empty() && out.back() == L'\\') continue;
      out.push_back(L'\\');
      component_start = out.size();
    } else {
      out.push_back(c);
    }
  }
  DropComponentTail(out, component_start);
  if (!out.empty()) {
    // The invariant locale's upper case is the system's own case folding, the same for every
    // user's language (a Turkish locale must not give "i" another capital here).
    std::wstring upper(out.size(), L'\0');
    const int n = ::LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, out.data(),
                                 static_cast<int>(out.size()), &upper[0],
                                 static_cast<int>(upper.size()));
    if (n == static_cast<int>(out.size())) out.swap(upper);
  }
  return out;
}

bool SameFileName(const std::wstring& a, const std::wstring& b) {
  return FileNameKey(a) == FileNameKey(b);
}

std::vector<std::wstring> WithoutRepeatedFiles(const std::vector<std::wstring>& names) {
  std::vector<std::wstring> out;
  std::unordered_set<std::wstring> seen;
  for (const std::wstring& name : names) {
    if (seen.insert(FileNameKey(name)).second) out.push_back(name);
  }
  return out;
}

/*
 * Converts between 8-bit text in a code page and UTF-16 with two calls per direction. The first
 * call asks the system for the output length, and the second fills a buffer of exactly that size.
 * An empty input, an over-long input or a failed conversion gives an empty result.
 */
#include "base/code_page.h"

#include <climits>

std::wstring ToWide(const std::string& text, UINT code_page) {
  // The system calls count in int: a longer text is refused rather than cut.
  if (text.empty() || text.size() > INT_MAX) return std::wstring();
  const int n = ::MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  // The length is passed explicitly, so an embedded NUL is converted too; cutting here drops it
  // and everything after it.
  const size_t nul = out.find(L'\0');
  if (nul != std::wstring::npos) out.resize(nul);
  return out;
}

std::string ToNarrow(const std::wstring& text, UINT code_page) {
  if (text.empty() || text.size() > INT_MAX) return std::string();
  const int n = ::WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), &out[0], n,
                        nullptr, nullptr);
  const size_t nul = out.find('\0');
  if (nul != std::string::npos) out.resize(nul);
  return out;
}

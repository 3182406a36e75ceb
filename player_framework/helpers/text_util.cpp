#include "helpers/text_util.h"

#include <climits>
#include <cstring>

std::wstring ToWide(const std::string& text, UINT code_page) {
  if (text.empty() || text.size() > INT_MAX) return std::wstring();
  const int n = ::MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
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

std::wstring ToLowerW(const std::wstring& text) {
  std::wstring out(text);
  for (wchar_t& c : out) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return out;
}

void SplitString(std::vector<std::string>& out, const char* separator, const std::string& text) {
  const size_t step = std::strlen(separator);
  if (step == 0) {
    if (!text.empty()) out.push_back(text);
    return;
  }
  size_t start = 0;
  for (size_t p = text.find(separator, start); p != std::string::npos;
       p = text.find(separator, start)) {
    out.push_back(text.substr(start, p - start));
    start = p + step;
  }
  if (start < text.size()) out.push_back(text.substr(start));
}

std::string TrimChars(const std::string& text, const char* chars) {
  const size_t first = text.find_first_not_of(chars);
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(chars);
  return text.substr(first, last - first + 1);
}

namespace {

// "%XX" for every byte that keep refuses; the text ends at its first NUL.
template <typename Keep>
std::string PercentEncode(const std::string& text, Keep keep) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == 0) break;
    if (keep(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool IsAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string UrlEncode(const std::string& text) { return PercentEncode(text, IsAlnum); }

std::string EscapeUrlValue(const std::string& text) {
  return PercentEncode(text, [](unsigned char c) {
    return IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
  });
}

namespace {

// -1 for a byte that is no hexadecimal digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string UrlDecode(const std::string& text) {
  const size_t n = text.size();
  if (n <= 2) return text;
  std::string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n - 2) {
    if (text[i] != '%') {
      out += text[i];
      ++i;
      continue;
    }
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    out += static_cast<char>(16 * (high < 0 ? 0 : high) + (low < 0 ? 0 : low));
    i += 3;
  }
  out.append(text, i, std::string::npos);
  return out;
}

void ParseUrlQuery(const std::string& url, StringMap& out) {
  const size_t mark = url.rfind('?');
  if (mark == std::string::npos) return;
  std::vector<std::string> pieces;
  SplitString(pieces, "&", url.substr(mark + 1));
  for (const std::string& piece : pieces) {
    const size_t eq = piece.find('=');
    if (eq == std::string::npos) {
      out[piece] = std::string();
    } else {
      out[piece.substr(0, eq)] = piece.substr(eq + 1);
    }
  }
}

std::string MapGetOr(const StringMap& map, const std::string& key, const std::string& fallback) {
  const auto it = map.find(key);
  return it == map.end() ? fallback : it->second;
}

/*
 * Text helpers for the players. The splits and encoders forward to SplitText and UrlEncodeText
 * with the players' edges (empty pieces kept, space encoded), UrlDecode undoes "%XX" by hand, and
 * ParseUrlQuery builds on SplitString.
 */
#include "helpers/text_util.h"

#include "base/text_split.h"

std::wstring ToLowerW(const std::wstring& text) {
  std::wstring out(text);
  for (wchar_t& c : out) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return out;
}

void SplitString(std::vector<std::string>& out, const char* separator, const std::string& text) {
  // With an empty separator, SplitText's search would hit at the same position forever without
  // moving, so the whole text becomes one piece instead.
  if (*separator == '\0') {
    if (!text.empty()) out.push_back(text);
    return;
  }
  SplitText(text, std::string(separator), EmptyPieces::kKeep, 0, out);
}

std::string TrimChars(const std::string& text, const char* chars) {
  const size_t first = text.find_first_not_of(chars);
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(chars);
  return text.substr(first, last - first + 1);
}

std::string UrlEncode(const std::string& text) {
  // Up to the first NUL, as the C string the web services were built around.
  return UrlEncodeText(text.substr(0, text.find('\0')), UrlKeep::kAlnum);
}

std::string EscapeUrlValue(const std::string& text) {
  return UrlEncodeText(text.substr(0, text.find('\0')), UrlKeep::kUnreserved);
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
  // The loop stops when fewer than three bytes are left, and those bytes are appended as they are:
  // "a%2" stays "a%2", and any text of two bytes or less comes back unchanged.
  while (i < n - 2) {
    if (text[i] != '%') {
      out += text[i];
      ++i;
      continue;
    }
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    // A byte that is no hex digit counts as 0 rather than stopping the decode: "%G1" gives byte
    // 0x01, and "%zz" a NUL.
    out += static_cast<char>(16 * (high < 0 ? 0 : high) + (low < 0 ? 0 : low));
    i += 3;
  }
  out.append(text, i, std::string::npos);
  return out;
}

void ParseUrlQuery(const std::string& url, StringMap& out) {
  // Only the text after the last "?" is read: "a?x=1?y=2" yields just y=2.
  const size_t mark = url.rfind('?');
  if (mark == std::string::npos) return;
  std::vector<std::string> pieces;
  SplitString(pieces, "&", url.substr(mark + 1));
  for (const std::string& piece : pieces) {
    const size_t eq = piece.find('=');
    if (eq == std::string::npos) {
      // A repeated name keeps its last value, since out[] overwrites; a bare name maps to empty.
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

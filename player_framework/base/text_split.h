// The kit's one text split and one URL encoder, for 8-bit and wide text. Their users want
// different edges, which are parameters here rather than copies:
// - the players' query and address splits keep empty pieces (a&&b is a, "", b: a query's empty
//   name counts), the launcher's line and column splits and the web view's key:value splits
//   drop them (runs of separators are one);
// - the players' web-service escaping encodes a space as %20, the launcher's keeps it.
#pragma once

#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

enum class EmptyPieces { kKeep, kDrop };

// Appends to out the stretches of text between occurrences of separator (a whole-substring
// search, left to right), then the stretch after the last occurrence when it is not empty.
// Empty stretches before an occurrence are appended with kKeep only. With max_pieces not 0,
// once this call has appended that many pieces the rest of the text after the separator that
// ended the last one is appended whole (even empty) and the split stops. separator must not
// be empty.
template <typename Char>
void SplitText(const std::basic_string<Char>& text, const std::basic_string<Char>& separator,
               EmptyPieces empty, size_t max_pieces, std::vector<std::basic_string<Char>>& out) {
  using Text = std::basic_string<Char>;
  size_t appended = 0;
  size_t start = 0;
  for (size_t hit = text.find(separator, start); hit != Text::npos;
       hit = text.find(separator, start)) {
    if (hit > start || empty == EmptyPieces::kKeep) {
      out.push_back(text.substr(start, hit - start));
      ++appended;
    }
    start = hit + separator.size();
    if (max_pieces != 0 && appended == max_pieces) {
      out.push_back(text.substr(start));
      return;
    }
  }
  if (start < text.size()) out.push_back(text.substr(start));
}

// What an encoder keeps besides letters A-Z and a-z and the digits: the launcher's faces keep
// the space, the players' encode it, and a value put into a URL keeps the unreserved marks
// "-._~" (RFC 3986), which every server reads as themselves.
enum class UrlKeep { kAlnum, kAlnumAndSpace, kUnreserved };

// Every character UrlKeep does not keep becomes "%" and its value in upper-case hexadecimal,
// at least two digits (a wide character above 0xFF gives more). No UTF-8 step is taken.
template <typename Char>
std::basic_string<Char> UrlEncodeText(const std::basic_string<Char>& text, UrlKeep keep) {
  std::basic_string<Char> out;
  out.reserve(text.size() * 3);
  for (const Char ch : text) {
    const unsigned long c = static_cast<typename std::make_unsigned<Char>::type>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        (c == ' ' && keep == UrlKeep::kAlnumAndSpace) ||
        ((c == '-' || c == '.' || c == '_' || c == '~') && keep == UrlKeep::kUnreserved)) {
      out.push_back(ch);
    } else {
      char code[12];
      const int n = std::snprintf(code, sizeof code, "%%%02lX", c);
      out.append(code, code + n);
    }
  }
  return out;
}

/*
 * Encodes bytes as base64: each whole three-byte group becomes four characters, a last one or two
 * bytes are zero-filled and padded with '=' to four, and Base64EncodeW widens the result.
 */
#include "base64_encode.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

size_t Base64Encode(const unsigned char* bytes, size_t count, char* out) {
  size_t n = 0;
  size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out[n++] = kAlphabet[(v >> 18) & 63];
    out[n++] = kAlphabet[(v >> 12) & 63];
    out[n++] = kAlphabet[(v >> 6) & 63];
    out[n++] = kAlphabet[v & 63];
  }
  const size_t rest = count - i;
  if (rest > 0) {
    // Missing bytes count as zero: one leftover byte yields two characters and '==', two yield
    // three and '='.
    const unsigned v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out[n++] = kAlphabet[(v >> 18) & 63];
    out[n++] = kAlphabet[(v >> 12) & 63];
    out[n++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[n++] = '=';
  }
  return n;
}

std::wstring Base64EncodeW(const std::string& text) {
  // Rounds up to whole groups: 5 bytes give (5 + 2) / 3 * 4 = 8 characters.
  std::string narrow((text.size() + 2) / 3 * 4, '\0');
  const size_t n = Base64Encode(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                &narrow[0]);
  // Plain ASCII: widening each character keeps it.
  return std::wstring(narrow.begin(), narrow.begin() + n);
}

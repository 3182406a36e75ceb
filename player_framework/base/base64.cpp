/*
 * Converts bytes to standard base64 text and back. Encoding turns each three bytes into four
 * six-bit characters, and a final one or two bytes get '=' padding. Decoding skips every byte
 * outside the alphabet, rebuilds three bytes from each group of four values, and turns a shorter
 * tail into one or two bytes.
 */
#include "base/base64.h"

#include <vector>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 for every byte outside the standard alphabet.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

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
    // Tail example: a single byte 0x4D gives v = 0x4D0000, so the characters come from values 19
    // and 16, which is "TQ==". A second byte adds a third character from its own low bits.
    const unsigned v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out[n++] = kAlphabet[(v >> 18) & 63];
    out[n++] = kAlphabet[(v >> 12) & 63];
    out[n++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[n++] = '=';
  }
  return n;
}

std::wstring Base64EncodeW(const std::string& text) {
  // (size + 2) / 3 * 4 is the exact encoded length; for example, 4 bytes give 6 / 3 * 4 = 8
  // characters.
  std::string narrow((text.size() + 2) / 3 * 4, '\0');
  const size_t n = Base64Encode(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                &narrow[0]);
  // Plain ASCII: widening each character keeps it.
  return std::wstring(narrow.begin(), narrow.begin() + n);
}

int Base64Decode(const unsigned char* input, size_t length, unsigned char* out) {
  if (input == nullptr || length == 0 || out == nullptr) return 0;
  int written = 0;
  unsigned int bits = 0;
  int values = 0;
  for (size_t i = 0; i < length; ++i) {
    const int v = Base64Value(input[i]);
    if (v < 0) continue;  // padding does not end the text: later bytes still decode
    bits = (bits << 6) | static_cast<unsigned int>(v);
    if (++values == 4) {
      out[written++] = static_cast<unsigned char>(bits >> 16);
      out[written++] = static_cast<unsigned char>(bits >> 8);
      out[written++] = static_cast<unsigned char>(bits);
      bits = 0;
      values = 0;
    }
  }
  // Three leftover values hold 18 bits whose last 2 are padding, so bits >> 10 and bits >> 2 give
  // two bytes. Two values hold 12 bits, and bits >> 4 gives one byte.
  if (values == 3) {
    out[written++] = static_cast<unsigned char>(bits >> 10);
    out[written++] = static_cast<unsigned char>(bits >> 2);
  } else if (values == 2) {
    out[written++] = static_cast<unsigned char>(bits >> 4);
  }
  return written;
}

int Base64DecodeToString(const std::string& text, std::string& out) {
  // size + 3 is more than the at most size * 3 / 4 bytes the decoder can write.
  std::vector<unsigned char> buffer(text.size() + 3);
  const int n = Base64Decode(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                             buffer.data());
  out.assign(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
  return n;
}

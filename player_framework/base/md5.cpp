// RFC 1321 MD5, written from the RFC's description.
#include "base/md5.h"

#include <cstring>

namespace {

// Only the first byte is 0x80 and the rest are zero; Md5Final feeds in a prefix of it to mark the
// end of the message.
const unsigned char kPadding[64] = {0x80};

// n comes from kShift, which only holds 4 to 23, so neither shift is by 0 or 32.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Per-round shift amounts and the sine-derived constants T[i] = floor(2^32 * |sin(i + 1)|).
const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
const uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

// Words to bytes, least significant byte first.
void Encode(unsigned char* out, const uint32_t* in, size_t words) {
  for (size_t i = 0; i < words; ++i) {
    out[i * 4] = static_cast<unsigned char>(in[i]);
    out[i * 4 + 1] = static_cast<unsigned char>(in[i] >> 8);
    out[i * 4 + 2] = static_cast<unsigned char>(in[i] >> 16);
    out[i * 4 + 3] = static_cast<unsigned char>(in[i] >> 24);
  }
}

}  // namespace

void Md5Init(Md5State& md5) {
  md5.count[0] = md5.count[1] = 0;
  md5.state[0] = 0x67452301;
  md5.state[1] = 0xefcdab89;
  md5.state[2] = 0x98badcfe;
  md5.state[3] = 0x10325476;
}

void Md5Transform(uint32_t state[4], const unsigned char block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    x[i] = static_cast<uint32_t>(block[i * 4]) | (static_cast<uint32_t>(block[i * 4 + 1]) << 8) |
           (static_cast<uint32_t>(block[i * 4 + 2]) << 16) |
           (static_cast<uint32_t>(block[i * 4 + 3]) << 24);
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int k;
    // The step number picks the function and the message word. Round two steps through words 1, 6,
    // 11 and so on by (5i + 1) mod 16, round three uses (3i + 5) and round four uses 7i.
    if (i < 16) {
      f = (b & c) | (~b & d);
      k = i;
    } else if (i < 32) {
      f = (b & d) | (c & ~d);
      k = (5 * i + 1) & 15;
    } else if (i < 48) {
      f = b ^ c ^ d;
      k = (3 * i + 5) & 15;
    } else {
      f = c ^ (b | ~d);
      k = (7 * i) & 15;
    }
    const uint32_t next = b + Rotl(a + f + kT[i] + x[k], kShift[i]);
    // a takes d, d takes c, c takes b and b takes the new value, so each word is replaced once
    // every four steps.
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void Md5Update(Md5State& md5, const void* data, size_t length) {
  const unsigned char* input = static_cast<const unsigned char*>(data);
  // index is the number of bytes already waiting in buffer: the byte count (bits / 8) modulo 64.
  size_t index = (md5.count[0] >> 3) & 0x3F;
  // The two count words are added as one 64-bit value, so a carry out of count[0] reaches
  // count[1].
  const uint64_t bits = (static_cast<uint64_t>(md5.count[1]) << 32 | md5.count[0]) +
                        (static_cast<uint64_t>(length) << 3);
  md5.count[0] = static_cast<uint32_t>(bits);
  md5.count[1] = static_cast<uint32_t>(bits >> 32);

  const size_t part = 64 - index;
  size_t i = 0;
  // Example: with 10 bytes buffered and 100 new, the first 54 fill the buffer and are hashed. The
  // loop then hashes none, since 54 + 63 is not below 100, and the last 46 bytes stay buffered.
  if (length >= part) {
    std::memcpy(&md5.buffer[index], input, part);
    Md5Transform(md5.state, md5.buffer);
    for (i = part; i + 63 < length; i += 64) Md5Transform(md5.state, &input[i]);
    index = 0;
  }
  if (length > i) std::memcpy(&md5.buffer[index], &input[i], length - i);
}

void Md5Final(Md5State& md5, unsigned char digest[16]) {
  unsigned char bits[8];
  // The length is taken before padding, because the padding calls change count.
  Encode(bits, md5.count, 2);
  const size_t index = (md5.count[0] >> 3) & 0x3f;
  // Padding brings the byte count to 56 modulo 64, leaving room for the 8 length bytes. Index 60
  // pads 120 - 60 = 60 bytes, and index 56 pads a full 64.
  const size_t pad = index < 56 ? 56 - index : 120 - index;
  Md5Update(md5, kPadding, pad);
  Md5Update(md5, bits, 8);
  Encode(digest, md5.state, 4);
  std::memset(&md5, 0, sizeof(md5));
}

// MD5 (RFC 1321) as upper-case hexadecimal text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Md5State {
  uint32_t state[4];
  uint64_t bit_count;
  unsigned char buffer[64];
};

void Md5Init(Md5State& md5);
void Md5Update(Md5State& md5, const void* data, size_t length);
// One 64-byte block into the state.
void Md5Transform(uint32_t state[4], const unsigned char block[64]);
// Pads, appends the length and writes the 16-byte digest.
void Md5Final(Md5State& md5, unsigned char digest[16]);

// out = 32 upper-case hexadecimal characters, first byte first.
void Md5Hex(const void* data, std::string& out, size_t length);

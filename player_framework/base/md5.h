// MD5 (RFC 1321): the reference context and its steps, the one implementation of the kit. The
// launcher's file digest (FileMd5Hex, lower-case wide text) and the players' text digest (Md5Hex,
// upper-case 8-bit text) are faces of it; see their headers for why the two differ.
#pragma once

#include <cstddef>
#include <cstdint>

struct Md5State {
  uint32_t state[4];
  uint32_t count[2];  // bits processed, low word first
  unsigned char buffer[64];
};

// The RFC's initial state words and a zero bit count.
void Md5Init(Md5State& md5);
// Any number of bytes, 0 included.
void Md5Update(Md5State& md5, const void* data, size_t length);
// One 64-byte block into the state words.
void Md5Transform(uint32_t state[4], const unsigned char block[64]);
// Pads, writes the 16-byte digest and clears the whole state, so no trace of the input stays.
void Md5Final(Md5State& md5, unsigned char digest[16]);

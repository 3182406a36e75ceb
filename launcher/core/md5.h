// MD5 message digest (RFC 1321) and the digest of a whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct MD5Context {
  uint32_t state[4];
  uint32_t count[2];  // bits processed, low word first
  unsigned char buffer[64];
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const void* data, size_t length);
// Pads, writes the 16-byte digest and clears the whole context.
void MD5Final(MD5Context* context, unsigned char digest[16]);

// 32 lower-case hex digits of the file's digest, or empty when the file cannot be opened or read.
std::wstring FileMd5Hex(const std::wstring& path);

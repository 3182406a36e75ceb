/*
 * Writes the MD5 of length bytes as 32 upper-case hex characters, high nibble first; null data
 * hashes as empty input.
 */
#include "helpers/md5.h"

void Md5Hex(const void* data, std::string& out, size_t length) {
  static const char kHex[] = "0123456789ABCDEF";
  Md5State md5;
  Md5Init(md5);
  if (data != nullptr && length != 0) Md5Update(md5, data, length);
  unsigned char digest[16];
  Md5Final(md5, digest);
  out.clear();
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
}

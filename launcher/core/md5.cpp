#include "md5.h"

#include <cstdio>

std::wstring FileMd5Hex(const std::wstring& path) {
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (!file) return std::wstring();
  Md5State md5;
  Md5Init(md5);
  unsigned char chunk[2048];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0) Md5Update(md5, chunk, n);
  // A read error is not the end of the file: a digest of part of it would be a wrong answer.
  const bool failed = ferror(file) != 0;
  fclose(file);
  unsigned char digest[16];
  Md5Final(md5, digest);
  if (failed) return std::wstring();
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring hex;
  hex.reserve(32);
  for (unsigned char byte : digest) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 15]);
  }
  return hex;
}

// The launcher's face of MD5 (base/md5.h): the digest of a whole file as lower-case wide text,
// an operation of its utility set. It differs from the players' upper-case 8-bit Md5Hex on
// purpose: each face keeps the form its own callers and stored names were made with.
#pragma once

#include <string>

#include "base/md5.h"

// 32 lower-case hex digits of the file's digest, or empty when the file cannot be opened or read.
std::wstring FileMd5Hex(const std::wstring& path);

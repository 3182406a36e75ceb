// The players' face of MD5 (base/md5.h): a digest of bytes in memory as upper-case 8-bit text.
// It differs from the launcher's lower-case wide FileMd5Hex on purpose: the players name the
// trace log's cross-process mutex by it, and every player process writing one log, whatever its
// build, must form the same name; the launcher's form is its utility set's own.
#pragma once

#include <cstddef>
#include <string>

#include "base/md5.h"

// out = 32 upper-case hexadecimal characters ("%02X" per byte), first byte first.
void Md5Hex(const void* data, std::string& out, size_t length);

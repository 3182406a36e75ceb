// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks) for the player command
// line, which carries the play request and the initial state as JSON.
#pragma once

#include <cstddef>
#include <string>

// Writes 4 * ceil(count / 3) characters to out (no terminator) and returns that number.
size_t Base64Encode(const unsigned char* bytes, size_t count, char* out);
// The string's own bytes, whatever their encoding, as wide base64 text.
std::wstring Base64EncodeW(const std::string& text);

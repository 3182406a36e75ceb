// Standard base64 (RFC 4648 alphabet) of the player command line: the client library encodes
// the play request and the initial state, the players decode them.
#pragma once

#include <cstddef>
#include <string>

// "=" padding, no line breaks: writes 4 * ceil(count / 3) characters to out (no terminator)
// and returns that number.
size_t Base64Encode(const unsigned char* bytes, size_t count, char* out);
// The string's own bytes, whatever their encoding, as wide base64 text.
std::wstring Base64EncodeW(const std::string& text);

// Skips every byte outside the alphabet, padding included, so line breaks, blanks and stray
// bytes in a command line never stop it. Returns the number of bytes written to out, which
// must hold at least length * 3 / 4 bytes; 0 when input or out is missing or length is 0.
int Base64Decode(const unsigned char* input, size_t length, unsigned char* out);
// out = the decoded bytes of the whole text; returns their count.
int Base64DecodeToString(const std::string& text, std::string& out);

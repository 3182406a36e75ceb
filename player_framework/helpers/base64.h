// Standard-alphabet base64 decoding that skips every byte outside the alphabet, padding
// included, so line breaks, blanks and stray bytes in a command line never stop it.
#pragma once

#include <cstddef>
#include <string>

// Returns the number of bytes written to out, which must hold at least length * 3 / 4 bytes.
// 0 when input or out is missing or length is 0.
int Base64Decode(const unsigned char* input, size_t length, unsigned char* out);
// out = the decoded bytes of the whole text; returns their count.
int Base64DecodeToString(const std::string& text, std::string& out);

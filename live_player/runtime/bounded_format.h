// printf into a buffer of a fixed capacity that refuses to cut: a URL or trace text built
// from outside input is either complete or not made at all, never sent cut short.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// out = the formatted text when it fits in capacity bytes with its terminating NUL (at most
// capacity - 1 characters); otherwise out is emptied and false comes back.
bool FormatBounded(std::string& out, size_t capacity, const char* format, ...)
    __attribute__((format(__MINGW_PRINTF_FORMAT, 3, 4)));

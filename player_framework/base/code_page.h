// Conversion between 8-bit text in a code page (UTF-8 unless told) and UTF-16: the kit's one
// pair. The launcher's Utf8ToWide / WideToUtf8 and the web view's pair are faces of it.
#pragma once

#include <windows.h>

#include <string>

// MultiByteToWideChar over the whole string; the result ends at the first NUL. Empty when the
// text is empty or cannot be converted at all.
std::wstring ToWide(const std::string& text, UINT code_page = CP_UTF8);
// WideCharToMultiByte over the whole string (characters the code page lacks become its default
// character); the result ends at the first NUL. Empty when the text is empty or cannot be
// converted at all.
std::string ToNarrow(const std::wstring& text, UINT code_page = CP_UTF8);

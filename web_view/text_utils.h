// The web view keeps text as UTF-8 in 8-bit strings and widens it only at Win32 and COM calls.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qzview {

// Key:value pairs of a page message, ordered bytewise.
using ParamMap = std::map<std::string, std::string>;

// The kit's UTF-8 conversion (base/code_page.h) for NUL-terminated text from COM: a null
// pointer (a null BSTR) is an empty text.
std::wstring Utf8ToWide(const char* text);
inline std::wstring Utf8ToWide(const std::string& text) { return Utf8ToWide(text.c_str()); }
std::string WideToUtf8(const wchar_t* text);
inline std::string WideToUtf8(const std::wstring& text) { return WideToUtf8(text.c_str()); }

// Splits at every occurrence of `separator`, skipping empty pieces. With a non-zero
// `max_count`, once the list holds that many pieces the rest of the text becomes one more piece.
// An empty text or separator leaves `pieces` untouched.
void SplitNonEmpty(std::vector<std::string>* pieces, const std::string& text,
                   const std::string& separator, size_t max_count);

// "k1:v1,k2:v2": the first occurrence of a key wins; pieces that are not exactly two parts
// are dropped.
void ParseKeyValueList(const std::string& text, ParamMap* params);
std::string FormatKeyValueList(const ParamMap& params);

std::string ToString(short value);
std::string ToString(int value);
std::string ToString(float value);

}  // namespace qzview

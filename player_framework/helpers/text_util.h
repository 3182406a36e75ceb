// Code-page conversion, splitting, trimming, URL encoding and query-string parsing. The
// players' web-service and command code relies on the exact edges of each function.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/code_page.h"  // ToWide, ToNarrow: the players' code-page conversion

using StringMap = std::map<std::string, std::string>;

// A-Z to a-z only; no locale.
std::wstring ToLowerW(const std::wstring& text);

// Appends the pieces between separators (empty ones included: a query's empty name counts),
// then the remainder after the last separator only when it is not empty.
void SplitString(std::vector<std::string>& out, const char* separator, const std::string& text);
// text without the leading and trailing characters found in chars.
std::string TrimChars(const std::string& text, const char* chars);

// Every byte other than A-Z, a-z, 0-9 becomes "%XX" (upper-case hex), up to the first NUL; a
// space too (%20), where the launcher's UrlEncodeW keeps it: each as its web services expect.
std::string UrlEncode(const std::string& text);
// A value for a URL's path or query: every byte but the unreserved ones (A-Z, a-z, 0-9, "-",
// ".", "_", "~") becomes "%XX", so no value can end its field, add a field or break the URL.
// A text ends at its first NUL.
std::string EscapeUrlValue(const std::string& text);
// "%XX" decoding that leaves a "%" among the last two bytes alone; "+" stays "+".
std::string UrlDecode(const std::string& text);
// Splits the part after the last "?" at "&" into name=value pairs (not decoded).
void ParseUrlQuery(const std::string& url, StringMap& out);
std::string MapGetOr(const StringMap& map, const std::string& key, const std::string& fallback);

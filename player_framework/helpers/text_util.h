// Code-page conversion, splitting, trimming, URL encoding and query-string parsing. The
// players' web-service and command code relies on the exact edges of each function.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

using StringMap = std::map<std::string, std::string>;

// MultiByteToWideChar over the whole string; the result ends at the first NUL.
std::wstring ToWide(const std::string& text, UINT code_page = CP_UTF8);
// WideCharToMultiByte over the whole string (missing characters become the code page's
// default character); the result ends at the first NUL.
std::string ToNarrow(const std::wstring& text, UINT code_page = CP_UTF8);
// A-Z to a-z only; no locale.
std::wstring ToLowerW(const std::wstring& text);

// Appends the pieces between separators (empty ones included), then the remainder after the
// last separator only when it is not empty. separator must not be empty.
void SplitString(std::vector<std::string>& out, const char* separator, const std::string& text);
// text without the leading and trailing characters found in chars.
std::string TrimChars(const std::string& text, const char* chars);

// Every byte other than A-Z, a-z, 0-9 becomes "%XX" (upper-case hex).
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

// Text and version helpers shared by the launcher, the patch engine and the repair tool.
// Wide strings in memory, UTF-8 on disk and on the wire. No state of their own.
#pragma once

#include <map>
#include <string>
#include <vector>

// The three numbers of a "%d.%d.%d" version text, in text order.
struct VersionNumbers {
  int first = 0;
  int second = 0;
  int third = 0;
};

// 1 when a is newer, -1 when older, 0 when equal over the compared numbers (the first two,
// or all three with three_parts) or when either text does not yield three numbers.
int CompareVersion(const std::wstring& a, const std::wstring& b, bool three_parts);

// True when the text yields three numbers, as CompareVersion reads them.
bool IsVersionText(const std::wstring& text);

// Reads up to three numbers into record; numbers the text does not supply keep their values.
VersionNumbers& ParseVersion(VersionNumbers& record, const std::wstring& text);

// True when both texts yield three numbers and b's second number is a's plus one.
bool IsNextMinorVersion(const std::wstring& a, const std::wstring& b, bool three_parts);

// UTF-8 <-> UTF-16 up to the first NUL. An empty input leaves out untouched.
std::wstring& Utf8ToWide(const std::string& text, std::wstring& out);
std::string& WideToUtf8(const std::wstring& text, std::string& out);

// Appends the non-empty pieces of text between separators; an empty text gives one empty piece.
std::vector<std::wstring>& SplitStringW(const std::wstring& text, const std::wstring& separator,
                                        std::vector<std::wstring>& out);

// Splits like SplitStringW and stores pieces pairwise as key, value (later keys win).
std::map<std::wstring, std::wstring>& SplitToMap(const std::wstring& text,
                                                 const std::wstring& separator,
                                                 std::map<std::wstring, std::wstring>& out);

// Erase leading / trailing characters of set (null: space, CR, LF). Always true.
bool TrimLeft(std::wstring& text, const wchar_t* set = nullptr);
bool TrimRight(std::wstring& text, const wchar_t* set = nullptr);

// Letters, digits and space stay; every other UTF-16 unit becomes "%XX" (at least two digits).
std::wstring& UrlEncodeW(const std::wstring& text, std::wstring& out);

// Replaces every occurrence left to right, never rescanning inserted text; returns the count.
// An empty search text replaces nothing.
int ReplaceAll(std::wstring& text, const std::wstring& search, const std::wstring& replacement);

// out = text after the first key up to the next '@' (or the end); empty when key is absent.
void ExtractAfterKey(const std::wstring& text, const std::wstring& key, std::wstring& out);

// Splits "[http://]host[:port][/path]"; port defaults to 80; path has no leading '/'.
bool SplitHttpUrl(const std::wstring& url, std::wstring& host, std::wstring& path, int& port);

std::string IntToString(int value);

// Number of characters the text formats to with "%s" (at most 511).
int FormatTextLength(const std::wstring& text);

/*
 * Tests the text helpers with tables of inputs and expected results: version comparison and
 * parsing, UTF-8 conversion, splitting, trimming, URL encoding, replacement, key extraction and
 * URL splitting. Many cases fill the output with stale text first. This shows which functions
 * overwrite their output, which append to it, and which leave it alone on empty input.
 */
#include <gtest/gtest.h>

#include "text_util.h"

namespace {

// With three set, all three numbers count: 1.2.3 against 1.2.10 gives -1 because 3 < 10 as
// numbers. With three clear, the third number is ignored and the result is 0. Texts that do not
// give three dot-separated numbers, such as empty, 1.2 or 1,2,3, compare as 0. A trailing rc, a
// leading space and a leading minus are still read.
TEST(CompareVersion, ComparesNumbersNotText) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    bool three;
    int expected;
  } cases[] = {
      {L"1.2.3", L"1.2.10", true, -1},  {L"1.2.3", L"1.2.10", false, 0},
      {L"1.10.0", L"1.9.9", false, 1},  {L"3.4.0", L"3.4.9", false, 0},
      {L"2.0.0", L"1.99.99", true, 1},  {L"1.2.3", L"1.2.3", true, 0},
      {L"", L"1.2.3", true, 0},         {L"1.2.3", L"", true, 0},
      {L"1.2", L"9.9.9", true, 0},      {L"a.b.c", L"1.2.3", true, 0},
      {L"1,2,3", L"0.0.0", true, 0},    {L"1.2.3rc", L"1.2.2", true, 1},
      {L" 1.2.4", L"1.2.3", true, 1},   {L"-1.0.0", L"0.0.0", true, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, CompareVersion(c.a, c.b, c.three))
        << "a=" << testing::PrintToString(std::wstring(c.a)) << " b=" << testing::PrintToString(std::wstring(c.b));
  }
}

TEST(ParseVersion, KeepsNumbersTheTextDoesNotSupply) {
  // Fields the text does not reach keep their earlier value: 3.4 replaces 7 and 8 but leaves 9.
  VersionNumbers v{7, 8, 9};
  ParseVersion(v, L"3.4");
  EXPECT_EQ(3, v.first);
  EXPECT_EQ(4, v.second);
  EXPECT_EQ(9, v.third);
  VersionNumbers zero;
  ParseVersion(zero, L"2.1.5");
  EXPECT_EQ(5, zero.third);
}

// Only the second number must be exactly one more, so 2.3.0 to 3.4.0 passes despite the major
// change, while 1.4 to 1.6 fails. With the flag set, a two-part or non-numeric text fails.
TEST(IsNextMinorVersion, LooksOnlyAtTheSecondNumber) {
  EXPECT_TRUE(IsNextMinorVersion(L"2.3.1", L"2.4.0", false));
  EXPECT_FALSE(IsNextMinorVersion(L"2.4.0", L"2.3.0", true));
  EXPECT_TRUE(IsNextMinorVersion(L"2.3.0", L"3.4.0", false));
  EXPECT_TRUE(IsNextMinorVersion(L"2.3.0", L"3.4.0", true));
  EXPECT_TRUE(IsNextMinorVersion(L"1.4.7", L"9.5.0", true));
  EXPECT_FALSE(IsNextMinorVersion(L"1.4.0", L"1.6.0", true));
  EXPECT_FALSE(IsNextMinorVersion(L"1.4", L"1.5.0", true));
  EXPECT_FALSE(IsNextMinorVersion(L"1.4.0", L"x", true));
  // The largest int followed by its wrapped value must not count as the next minor version.
  EXPECT_FALSE(IsNextMinorVersion(L"1.2147483647.0", L"1.-2147483648.0", true));
}

TEST(Utf8, ConvertsUpToTheFirstNulAndKeepsOutputForEmptyInput) {
  std::wstring out = L"old";
  // Empty input returns out unchanged, so the call gives back old. Input that starts with a NUL
  // gives empty text instead.
  EXPECT_EQ(L"old", Utf8ToWide(std::string(), out));
  EXPECT_EQ(L"a", Utf8ToWide(std::string("a\0b", 3), out));
  EXPECT_EQ(L"\u4E2D\u00E9x", Utf8ToWide("\xE4\xB8\xAD\xC3\xA9x", out));
  EXPECT_EQ(L"", Utf8ToWide(std::string("\0abc", 4), out));
  std::string narrow = "old";
  EXPECT_EQ("old", WideToUtf8(std::wstring(), narrow));
  EXPECT_EQ("\xE4\xB8\xAD\xC3\xA9x", WideToUtf8(L"\u4E2D\u00E9x", narrow));
  // Invalid UTF-8 becomes the replacement character rather than vanishing.
  EXPECT_EQ(L"a\uFFFDb", Utf8ToWide("a\xFF" "b", out));
}

// Consecutive separators give no empty pieces, and a text made only of separators gives none. An
// empty text still gives one empty piece. Pieces are appended to out, which is also returned.
TEST(SplitStringW, DropsEmptyPiecesButAnEmptyTextGivesOne) {
  struct Case {
    std::wstring text;
    std::wstring separator;
    std::vector<std::wstring> pieces;
  } cases[] = {
      {L"a\n\nb\n", L"\n", {L"a", L"b"}},
      {L"", L"\n", {L""}},
      {L"\n", L"\n", {}},
      {L"abc", L"\n", {L"abc"}},
      {L"  x  y ", L" ", {L"x", L"y"}},
      {L"a--b", L"--", {L"a", L"b"}},
  };
  for (const Case& c : cases) {
    std::vector<std::wstring> out;
    EXPECT_EQ(c.pieces, SplitStringW(c.text, c.separator, out)) << testing::PrintToString(c.text);
  }
  std::vector<std::wstring> appended{L"keep"};
  SplitStringW(L"a b", L" ", appended);
  EXPECT_EQ((std::vector<std::wstring>{L"keep", L"a", L"b"}), appended);
}

TEST(SplitToMap, PairsPiecesAndIgnoresALastOddOne) {
  std::map<std::wstring, std::wstring> map{{L"old", L"1"}};
  // Pieces pair up as key then value, and later pairs overwrite earlier ones: k1 ends as v3, old
  // stays, and the unpaired tail is dropped, leaving 3 entries.
  SplitToMap(L"k1 v1 k2 v2 k1 v3 tail", L" ", map);
  EXPECT_EQ(3u, map.size());
  EXPECT_EQ(L"v3", map[L"k1"]);
  EXPECT_EQ(L"v2", map[L"k2"]);
  EXPECT_EQ(0u, map.count(L"tail"));
}

TEST(Trim, DefaultSetCustomSetAndEmptySet) {
  std::wstring s = L"  x ";
  EXPECT_TRUE(TrimLeft(s));
  EXPECT_EQ(L"x ", s);
  s = L"  x ";
  EXPECT_TRUE(TrimRight(s));
  EXPECT_EQ(L"  x", s);
  s = L" \r\n \n";
  TrimLeft(s);
  EXPECT_EQ(L"", s);
  s = L" \r\n \n";
  TrimRight(s);
  EXPECT_EQ(L"", s);
  s = L" x ";
  // An empty set trims nothing from either end.
  TrimLeft(s, L"");
  TrimRight(s, L"");
  EXPECT_EQ(L" x ", s);
  s = L"\r1.2.3\r";
  TrimLeft(s, L"\r");
  TrimRight(s, L"\r");
  EXPECT_EQ(L"1.2.3", s);
  s = std::wstring(L"x\0", 2);  // a NUL is never part of a set
  TrimRight(s);
  EXPECT_EQ(2u, s.size());
}

TEST(UrlEncodeW, KeepsLettersDigitsSpaceAndHexesTheRest) {
  std::wstring out = L"stale";
  EXPECT_EQ(L"a b%2F", UrlEncodeW(L"a b/", out));
  // Letters, digits and space pass through. Any other character becomes a percent sign and its
  // code in hex, using as many digits as the code needs: / gives %2F, U+00E9 gives %E9 and U+4E2D
  // gives %4E2D.
  EXPECT_EQ(L"%E9%4E2DZz09%25", UrlEncodeW(L"\u00E9\u4E2DZz09%", out));
  EXPECT_EQ(L"", UrlEncodeW(L"", out));
}

TEST(ReplaceAll, CountsAndDoesNotRescanTheReplacement) {
  std::wstring s = L"aXbXc";
  // The search resumes past each inserted text, so XX is not scanned again and the count stays 2.
  // aaaa matches aa twice without overlap, and an empty pattern replaces nothing.
  EXPECT_EQ(2, ReplaceAll(s, L"X", L"XX"));
  EXPECT_EQ(L"aXXbXXc", s);
  s = L"aaaa";
  EXPECT_EQ(2, ReplaceAll(s, L"aa", L"b"));
  EXPECT_EQ(L"bb", s);
  EXPECT_EQ(0, ReplaceAll(s, L"", L"x"));
  EXPECT_EQ(L"bb", s);
}

TEST(ExtractAfterKey, TakesTextUpToTheNextAt) {
  std::wstring out = L"stale";
  // Takes the text after the key up to the next @ or the end of the text. A missing key clears
  // out.
  ExtractAfterKey(L"id=42@x", L"id=", out);
  EXPECT_EQ(L"42", out);
  ExtractAfterKey(L"a@id=7", L"id=", out);
  EXPECT_EQ(L"7", out);
  ExtractAfterKey(L"id=42@x", L"nope", out);
  EXPECT_EQ(L"", out);
}

TEST(SplitHttpUrl, HostPortAndPath) {
  struct Case {
    const wchar_t* url;
    const wchar_t* host;
    const wchar_t* path;
    int port;
  } cases[] = {
      {L"http://update.example:8080/a/b", L"update.example", L"a/b", 8080},
      {L"update.example", L"update.example", L"", 80},
      {L"update.example/x/y.txt", L"update.example", L"x/y.txt", 80},
      {L"update.example:81", L"update.example", L"", 81},
      {L"http://h:/p", L"h", L"p", 0},
      {L"http://h/p:1", L"h", L"p:1", 80},
  };
  for (const Case& c : cases) {
    std::wstring host = L"stale", path = L"stale";
    int port = -1;
    // A scheme prefix is dropped and the port defaults to 80. An empty port after a colon gives 0.
    // A colon after the first slash belongs to the path, so h/p:1 keeps port 80 and path p:1. The
    // path never starts with a slash.
    EXPECT_TRUE(SplitHttpUrl(c.url, host, path, port));
    EXPECT_EQ(c.host, host) << testing::PrintToString(std::wstring(c.url));
    EXPECT_EQ(c.path, path) << testing::PrintToString(std::wstring(c.url));
    EXPECT_EQ(c.port, port) << testing::PrintToString(std::wstring(c.url));
  }
}

TEST(SmallText, IntToStringAndFormatTextLength) {
  EXPECT_EQ("0", IntToString(0));
  // The smallest int is written as an expression because the literal 2147483648 does not fit in
  // int.
  EXPECT_EQ("-2147483648", IntToString(-2147483647 - 1));
  EXPECT_EQ("42", IntToString(42));
  EXPECT_EQ(5, FormatTextLength(L"hello"));
  EXPECT_EQ(0, FormatTextLength(L""));
  // Lengths stop at 511, so a 2000-character text reports 511 while shorter texts report their own
  // length.
  EXPECT_EQ(511, FormatTextLength(std::wstring(2000, L'x')));
}

}  // namespace

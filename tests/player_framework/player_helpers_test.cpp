// The players' helpers at the exact edges the applications rely on.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/player_app.h"
#include "base/json_guard.h"
#include "dump/crash_dump.h"
#include "dump_type_guard.h"
#include "frame/frame_layout.h"
#include "helpers/player_helpers.h"
#include "net/network_adapters.h"
#include "trace/trace_log.h"

namespace {

// Each row gives a path and the directory, file name and base name the helpers must return. A dot
// in a directory is no extension ("C:\a.b\c" keeps base "c"), and only the last extension is cut
// ("b.tar.gz" gives "b.tar"). A path with no separator is its own directory, a trailing separator
// gives an empty file name, and "/" and "\" both split.
TEST(PathHelpers, PiecesOfPaths) {
  struct Case {
    const wchar_t* path;
    const wchar_t* dir;
    const wchar_t* file;
    const wchar_t* base;
  };
  const Case cases[] = {
      {L"C:\\a.b\\c", L"C:\\a.b", L"c", L"c"},
      {L"C:\\a\\b.tar.gz", L"C:\\a", L"b.tar.gz", L"b.tar"},
      {L"x", L"x", L"x", L"x"},
      {L"file.txt", L"file.txt", L"file.txt", L"file"},
      {L"C:\\dir\\", L"C:\\dir", L"", L""},
      {L"a/b\\c.d/e.f", L"a/b\\c.d", L"e.f", L"e"},
  };
  // The narrow helpers are checked against the same rows after ToNarrow, so both string widths
  // must split alike; only the wide form of the directory is checked.
  for (const Case& c : cases) {
    EXPECT_EQ(PathDirW(c.path), c.dir) << c.path;
    EXPECT_EQ(PathFileNameW(c.path), c.file) << c.path;
    EXPECT_EQ(PathBaseNameW(c.path), c.base) << c.path;
    const std::string narrow = ToNarrow(c.path);
    EXPECT_EQ(PathFileNameA(narrow), ToNarrow(c.file)) << c.path;
    EXPECT_EQ(PathBaseNameA(narrow), ToNarrow(c.base)) << c.path;
  }
}

// Joining GetExeDir, one backslash and the file name must rebuild GetExePath exactly, which holds
// only if the directory has no trailing separator.
TEST(PathHelpers, ExeDirHasNoTrailingSeparatorAndAppDataExists) {
  const std::wstring dir = GetExeDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_NE(dir.back(), L'\\');
  EXPECT_EQ(dir + L"\\" + PathFileNameW(GetExePath()), GetExePath());
  const std::wstring app_data = GetAppDataDir();
  ASSERT_FALSE(app_data.empty());
  EXPECT_NE(::GetFileAttributesW(app_data.c_str()), INVALID_FILE_ATTRIBUTES);
}

// For a missing file ReadWholeFile still returns true but leaves out untouched ("kept" survives);
// an existing empty file then clears it to "".
TEST(PathHelpers, ReadWholeFileKeepsOutForMissingFiles) {
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  wchar_t path[MAX_PATH];
  ::GetTempFileNameW(temp, L"rwf", 0, path);  // created empty

  std::string out = "kept";
  EXPECT_TRUE(ReadWholeFile(std::wstring(path) + L".missing", out));
  EXPECT_EQ(out, "kept");
  EXPECT_TRUE(ReadWholeFile(path, out));
  EXPECT_EQ(out, "");

  // Six bytes with an embedded NUL, CR LF and 0xFF show the read is binary: no line-end
  // translation and no stop at the NUL.
  const std::string bytes("a\0b\r\n\xFF", 6);
  HANDLE f = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  ::WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(f);
  EXPECT_TRUE(ReadWholeFile(path, out));
  EXPECT_EQ(out, bytes);
  ::DeleteFileW(path);
}

// The default code page is UTF-8 (the two bytes C3 A9 become one wide character). Both conversions
// stop at the first NUL even when the length counts past it. Under code page 1252 a character it
// cannot hold becomes "?". ToLowerW lowers only A to Z, leaving the accented capital, "[" and "@"
// alone.
TEST(TextHelpers, CodePages) {
  EXPECT_EQ(ToWide("h\xC3\xA9"), L"h\u00E9");
  EXPECT_EQ(ToNarrow(L"h\u00E9"), "h\xC3\xA9");
  EXPECT_EQ(ToWide(std::string("ab\0cd", 5)), L"ab");
  EXPECT_EQ(ToNarrow(std::wstring(L"ab\0cd", 5)), "ab");
  EXPECT_EQ(ToNarrow(L"\u4F60", 1252), "?");
  EXPECT_EQ(ToWide(""), L"");
  EXPECT_EQ(ToLowerW(L"ABC\u00C9xyz[@"), L"abc\u00C9xyz[@");
}

// Each run starts with "before" in the vector, showing that SplitString appends. Empty pieces
// between or before separators are kept ("a&&b" gives three), but a single trailing separator adds
// nothing, and empty text adds no piece at all.
TEST(TextHelpers, SplitString) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"a&&b", {"a", "", "b"}}, {"a&", {"a"}}, {"&a", {"", "a"}},
      {"", {}},                 {"&", {""}},   {"abc", {"abc"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> out{"before"};
    SplitString(out, "&", c.text);
    std::vector<std::string> expected{"before"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(out, expected) << c.text;
  }
  // A two-character separator is matched whole: the lone ":" in "b:c" does not split, and the
  // trailing "::" adds no empty piece.
  std::vector<std::string> out;
  SplitString(out, "::", "a::b:c::");
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b:c"}));
}

// Any mix of the listed characters is stripped from both ends only, so the inner "\r\n" of
// "a\r\nb" survives.
TEST(TextHelpers, TrimChars) {
  EXPECT_EQ(TrimChars("x\r\n", "\r\n"), "x");
  EXPECT_EQ(TrimChars("\r\n", "\r\n"), "");
  EXPECT_EQ(TrimChars("\rx\n", "\r\n"), "x");
  EXPECT_EQ(TrimChars("\r\na\r\nb\n", "\r\n"), "a\r\nb");
  EXPECT_EQ(TrimChars("", "\r\n"), "");
}

// Only ASCII letters and digits pass through. Every other byte, "-", "_", ".", "~", "+" and space
// included, becomes "%" and two upper-case hex digits, one escape per UTF-8 byte, and the input
// ends at its first NUL.
TEST(TextHelpers, UrlEncode) {
  EXPECT_EQ(UrlEncode("a-b c"), "a%2Db%20c");
  EXPECT_EQ(UrlEncode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(UrlEncode("AZaz09"), "AZaz09");
  EXPECT_EQ(UrlEncode("_.~+/"), "%5F%2E%7E%2B%2F");
  EXPECT_EQ(UrlEncode(std::string("a\0b", 3)), "a");
}

// A "%" is decoded only when two bytes follow it; "+" stays "+", and hex digits of either case
// work ("%e4%BD%a0" gives three bytes). With "%4z" the high digit gives 0x40 and the bad low digit
// adds 0, so the byte is 0x40.
TEST(TextHelpers, UrlDecode) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"%41", "A"},
      {"x%4", "x%4"},                    // "%" among the last two bytes stays
      {"ab%4", "ab%4"},
      {"a%4", "a%4"},
      {"%zz", std::string("\0", 1)},     // a bad high digit counts 0, a bad low adds nothing
      {"%4z", "\x40"},
      {"%z4", "\x04"},
      {"a+b%20c", "a+b c"},
      {"%4", "%4"},                      // two bytes or less: unchanged
      {"%", "%"},
      {"", ""},
      {"%41%42%", "AB%"},
      {"%e4%BD%a0", "\xE4\xBD\xA0"},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlDecode(c.in), c.out) << c.in;
}

// A repeated key keeps its last value ("a" ends as "2"), and a piece with no "=" maps its key to
// an empty value.
TEST(TextHelpers, ParseUrlQueryAndMapGetOr) {
  StringMap q;
  ParseUrlQuery("x?a=1&b&a=2", q);
  EXPECT_EQ(q, (StringMap{{"a", "2"}, {"b", ""}}));

  q.clear();
  // The value is cut only at its first "=", so "k" keeps "v=w", and the empty pieces from the
  // trailing "&&" end up as a single "" key with an empty value.
  ParseUrlQuery("http://h/p?x=1?y=%41&k=v=w&&", q);  // the last "?"; nothing is decoded
  EXPECT_EQ(q, (StringMap{{"y", "%41"}, {"k", "v=w"}, {"", ""}}));

  q.clear();
  // With no "?" the map stays empty.
  ParseUrlQuery("http://h/p", q);
  EXPECT_TRUE(q.empty());

  // Keys match with case, so "A" misses "a" and the default comes back.
  EXPECT_EQ(MapGetOr(StringMap{{"a", "1"}}, "a", "d"), "1");
  EXPECT_EQ(MapGetOr(StringMap{{"a", "1"}}, "A", "d"), "d");
}

// JsonGetString gives the default when the member is missing, when it is a number rather than a
// string (7.9), or when the object is null.
TEST(JsonHelpers, DefaultsForMissingOrMistypedMembers) {
  ScopedJson j(cJSON_Parse(
      "{\"Name\":\"n\",\"num\":7.9,\"str5\":\"5\",\"arr\":[4,\"x\",6],\"first\":1,\"neg\":-2}"));
  ASSERT_TRUE(j);
  std::string s;
  JsonGetString(j.Get(), s, "d", "name");  // lookup ignores letter case
  EXPECT_EQ(s, "n");
  JsonGetString(j.Get(), s, "d", "num");
  EXPECT_EQ(s, "d");
  JsonGetString(j.Get(), s, "d", "missing");
  EXPECT_EQ(s, "d");
  JsonGetString(nullptr, s, "d2", "name");
  EXPECT_EQ(s, "d2");

  // JsonGetInt truncates 7.9 to 7 and keeps negatives. A numeric string such as "5" is not parsed,
  // so the default comes back.
  EXPECT_EQ(JsonGetInt(j.Get(), "num", 1), 7);
  EXPECT_EQ(JsonGetInt(j.Get(), "neg", 1), -2);
  EXPECT_EQ(JsonGetInt(j.Get(), "str5", 1), 1);
  EXPECT_EQ(JsonGetInt(j.Get(), "missing", 1), 1);
  EXPECT_EQ(JsonGetInt(nullptr, "num", 1), 1);

  // The default comes first, the index second. A non-number element (index 1), an index past the
  // end, or a null array gives the default, while index -3 also returns element 0's value 4.
  const cJSON* arr = cJSON_GetObjectItem(j.Get(), "arr");
  EXPECT_EQ(JsonArrayGetInt(-1, 0, arr), 4);
  EXPECT_EQ(JsonArrayGetInt(-1, -3, arr), 4);
  EXPECT_EQ(JsonArrayGetInt(-1, 1, arr), -1);
  EXPECT_EQ(JsonArrayGetInt(-1, 2, arr), 6);
  EXPECT_EQ(JsonArrayGetInt(-1, 3, arr), -1);
  EXPECT_EQ(JsonArrayGetInt(-1, 0, nullptr), -1);

  // The first member's string comes back ("n" from "Name"). An array whose first element is a
  // number, or null, gives "".
  EXPECT_EQ(JsonGetFirstString(j.Get()), "n");
  EXPECT_EQ(JsonGetFirstString(arr), "");
  EXPECT_EQ(JsonGetFirstString(nullptr), "");
  EXPECT_EQ(JsonPrintUnformatted(arr), "[4,\"x\",6]");
  EXPECT_EQ(JsonPrintUnformatted(nullptr), "");
}

// Base64DecodeToString returns the byte count and overwrites out, so "junk" never survives. Bytes
// outside the standard alphabet, such as space, CR LF or 0xC3, are skipped. "+/+/" is values 62,
// 63, 62, 63, that is bits 111110 111111 111110 111111, which regroup into FB FF BF.
TEST(Base64, DecodesTheStandardAlphabetAndSkipsTheRest) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"QQ==", "A"},
      {"QUJD", "ABC"},
      {"QU JD", "ABC"},
      {"QU\r\nJD", "ABC"},
      {"QU\xC3JD", "ABC"},
      {"QUI=", "AB"},
      {"QUI", "AB"},     // three values: two bytes
      {"Q", ""},         // a single value is dropped
      {"QQ==QUJD", "A\x04\x14$"},  // padding does not end the text: QQQU, then JD
      {"+/+/", "\xFB\xFF\xBF"},
      {"eyJhIjoxfQ==", "{\"a\":1}"},
  };
  for (const Case& c : cases) {
    std::string out = "junk";
    EXPECT_EQ(Base64DecodeToString(c.in, out), static_cast<int>(c.out.size())) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
  // Base64Decode returns 0 when the input is null, its length is 0, or the output buffer is null.
  unsigned char buffer[8];
  EXPECT_EQ(Base64Decode(nullptr, 4, buffer), 0);
  EXPECT_EQ(Base64Decode(reinterpret_cast<const unsigned char*>("QUJD"), 0, buffer), 0);
  EXPECT_EQ(Base64Decode(reinterpret_cast<const unsigned char*>("QUJD"), 4, nullptr), 0);
}

// Md5Hex writes the 16-byte digest as 32 upper-case hex digits.
TEST(Md5, KnownDigestsInUpperCaseHex) {
  struct Case {
    std::string in;
    const char* hex;
  };
  const Case cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const Case& c : cases) {
    std::string out;
    Md5Hex(c.in.data(), out, c.in.size());
    EXPECT_EQ(out, c.hex) << c.in;
  }
  // Fed in uneven pieces, the digest is the same as in one go.
  const std::string text(1000, 'q');
  Md5State md5;
  Md5Init(md5);
  // The step runs 1, 3, 7, 15, 31, 63, 30, 61, 26, and so on, so the pieces cross the 64-byte MD5
  // blocks at varied offsets; std::min clips the last piece to the bytes left.
  for (size_t at = 0, step = 1; at < text.size(); at += step, step = step * 2 % 97 + 1) {
    Md5Update(md5, text.data() + at, std::min(step, text.size() - at));
  }
  unsigned char digest[16];
  Md5Final(md5, digest);
  std::string whole;
  Md5Hex(text.data(), whole, text.size());
  char hex[33];
  // Each byte becomes two upper-case digits; 33 chars hold 32 digits plus the NUL snprintf writes.
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
  EXPECT_EQ(whole, hex);
}

// A "/" or "-" key keeps its case, and the value is the last token that follows it ("/ipc A B"
// gives B). A repeated key resets to empty. "/x", a lone "-" or "/" and tokens before the first
// key, such as the executable path, never become keys.
TEST(PlayerArgs, ParsedLikeTheLibraryWritesThem) {
  struct Case {
    std::vector<std::wstring> tokens;
    PlayerArgs args;
  };
  const Case cases[] = {
      {{L"/ipc", L"X", L"/pid", L"12", L"/videoinfo", L"A", L"/initstatus", L"B"},
       {{L"ipc", L"X"}, {L"pid", L"12"}, {L"videoinfo", L"A"}, {L"initstatus", L"B"}}},
      {{L"-ipc", L"X"}, {{L"ipc", L"X"}}},
      {{L"/IPC", L"X"}, {{L"IPC", L"X"}}},
      {{L"/ipc"}, {{L"ipc", L""}}},
      {{L"/ipc", L"A", L"B"}, {{L"ipc", L"B"}}},
      {{L"/ipc", L"A", L"/ipc"}, {{L"ipc", L""}}},
      {{L"/ipc", L"A", L"/x", L"B"}, {{L"ipc", L"B"}}},  // "/x" is no key
      {{L"/x", L"B"}, {}},
      {{L"/ipc", L"/abc"}, {{L"ipc", L""}, {L"abc", L""}}},
      {{L"C:\\p\\LorvexApp.exe", L"/ipc", L"X"}, {{L"ipc", L"X"}}},
      {{L"/ipc", L"-", L"/", L"X"}, {{L"ipc", L"X"}}},
  };
  for (const Case& c : cases) {
    PlayerArgs args;
    ParsePlayerArgs(c.tokens, args);
    EXPECT_EQ(args, c.args) << ToNarrow(c.tokens[0]) << " ... (" << c.tokens.size() << " tokens)";
  }
  // Only leading decimal digits count, so a sign or a leading letter gives 0 and trailing text is
  // ignored. "4294967295" comes back as -1, the same 32 bits as that DWORD.
  EXPECT_EQ(ParseLeadingInt(L"12"), 12);
  EXPECT_EQ(ParseLeadingInt(L"12ab"), 12);
  EXPECT_EQ(ParseLeadingInt(L"x12"), 0);
  EXPECT_EQ(ParseLeadingInt(L""), 0);
  EXPECT_EQ(ParseLeadingInt(L"-5"), 0);
  EXPECT_EQ(ParseLeadingInt(L"4294967295"), -1);  // a DWORD process id read back whole
}

// The table is built before it is read and must hold exactly these eight upper-case names. The
// lookup matches with case, so the lower-case name fails.
TEST(PriorityClasses, EightExactNames) {
  BuildPriorityClassTable();
  const PriorityClassMap expected = {
      {"ABOVE_NORMAL_PRIORITY_CLASS", 0x8000},  {"BELOW_NORMAL_PRIORITY_CLASS", 0x4000},
      {"HIGH_PRIORITY_CLASS", 0x80},            {"IDLE_PRIORITY_CLASS", 0x40},
      {"NORMAL_PRIORITY_CLASS", 0x20},          {"PROCESS_MODE_BACKGROUND_BEGIN", 0x100000},
      {"PROCESS_MODE_BACKGROUND_END", 0x200000}, {"REALTIME_PRIORITY_CLASS", 0x100},
  };
  EXPECT_EQ(PriorityClassTable(), expected);
  DWORD v = 0;
  EXPECT_FALSE(LookupPriorityClass("normal_priority_class", v));
}

// The byte count is width × height × 4 (1280×720×4 = 3686400). It is 0 when a side is zero or
// negative, when the product overflows 32 bits, or when it passes the block. 8388352×4 = 33553408
// fits, one more pixel does not, and 4096×2048×4 = 33554432 is already too large.
TEST(FrameLayout, SizesAndNames) {
  EXPECT_EQ(FramePixelBytes(1280, 720), 3686400u);
  EXPECT_EQ(FramePixelBytes(3840, 2160), 33177600u);
  EXPECT_EQ(FramePixelBytes(8388352, 1), 33553408u);  // exactly fills the block
  EXPECT_EQ(FramePixelBytes(8388353, 1), 0u);
  EXPECT_EQ(FramePixelBytes(4096, 2048), 0u);
  EXPECT_EQ(FramePixelBytes(65536, 65536), 0u);        // overflows 32 bits
  EXPECT_EQ(FramePixelBytes(0x7FFFFFFF, 0x7FFFFFFF), 0u);
  EXPECT_EQ(FramePixelBytes(0, 5), 0u);
  EXPECT_EQ(FramePixelBytes(5, -1), 0u);
  // Both names append the two numbers as eight zero-padded upper-case hex digits each, after a
  // fixed prefix.
  EXPECT_EQ(FrameEventName(0x1234, 0xABCDEF01), L"KALMORA_VX_LORVEX_VIDEO_FM_EVENT_00001234ABCDEF01");
  EXPECT_EQ(FrameMemoryName(0xA, 0x5F000000), L"KALMORA_VX_LORVEX_VIDEO_FM_0000000A5F000000");
}

// The path is lowered before hashing, so spellings differing only in A–Z case share one mutex. The
// 22-character prefix is followed by 32 hex digits.
TEST(TraceMutex, NamedByTheLowerCasedPath) {
  const std::wstring a = TraceMutexName(L"C:\\Logs\\Lorvex.LOG");
  EXPECT_EQ(a, TraceMutexName(L"c:\\logs\\lorvex.log"));
  EXPECT_EQ(a.rfind(L"Global\\VX_TRACE_EVENT_", 0), 0u);
  ASSERT_EQ(a.size(), 22u + 32u);
  for (size_t i = 22; i < a.size(); ++i) {
    EXPECT_TRUE((a[i] >= L'0' && a[i] <= L'9') || (a[i] >= L'A' && a[i] <= L'F'));
  }
  // Only A to Z are lowered.
  EXPECT_NE(TraceMutexName(L"c:\\\u00C9.log"), TraceMutexName(L"c:\\\u00E9.log"));
  // MD5 over the UTF-16LE bytes: "a" is 61 00.
  std::string md5;
  // L"A" is lowered to L"a" before hashing, so the digest of these two bytes must be the name's
  // digits.
  Md5Hex("a\0", md5, 2);
  EXPECT_EQ(TraceMutexName(L"A"), L"Global\\VX_TRACE_EVENT_" + ToWide(md5));
}

// Fields are zero-padded: year to four digits, month through second to two, milliseconds to three
// (89 becomes "089"), then ".dmp" follows the given name.
TEST(CrashDump, FileNameFromTheLocalTime) {
  SYSTEMTIME t = {};
  t.wYear = 2019;
  t.wMonth = 3;
  t.wDay = 4;
  t.wHour = 5;
  t.wMinute = 6;
  t.wSecond = 7;
  t.wMilliseconds = 89;
  EXPECT_EQ(DumpFileName(L"LorvexApp", t), L"LorvexApp20190304050607089.dmp");
  EXPECT_EQ(GetDumpDir(), GetAppDataDir() + L"\\VX\\logs\\playersdk");
  EXPECT_EQ(GetDumpExeDir(), GetExeDir());
}

// The registry switch is read by every player in this prefix; the value is restored.
TEST(CrashDump, OnlyTheExactTextSelectsFullMemory) {
  // The guard is declared first so it outlives every registry change below, an early ASSERT return
  // included.
  kit_test::DumpTypeGuard guard;
  const wchar_t* key = L"Software\\Kalmora\\VX";
  HKEY k = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              nullptr),
            ERROR_SUCCESS);
  // The byte count includes the terminating NUL.
  auto set = [&](const std::wstring& text) {
    ::RegSetValueExW(k, L"DumpType", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  };
  ::RegDeleteValueW(k, L"DumpType");
  // With no value the switch is off. The exact lower-case text turns it on, and upper case, a
  // trailing space or other text do not.
  EXPECT_FALSE(IsFullMemoryDump());
  set(L"a-w-p");
  EXPECT_TRUE(IsFullMemoryDump());
  set(L"A-W-P");
  EXPECT_FALSE(IsFullMemoryDump());
  set(L"a-w-p ");
  EXPECT_FALSE(IsFullMemoryDump());
  set(L"m-u-f");
  EXPECT_FALSE(IsFullMemoryDump());

  // Any value type reads as text up to its first NUL.
  const wchar_t binary[] = L"a-w-p\0zz";
  ::RegSetValueExW(k, L"DumpType", 0, REG_BINARY, reinterpret_cast<const BYTE*>(binary),
                   sizeof binary);
  // For REG_BINARY the bytes after the NUL ("zz") are not returned. A missing value or a missing
  // key both give false.
  std::wstring out;
  EXPECT_TRUE(ReadRegistryString(L"DumpType", out, key));
  EXPECT_EQ(out, L"a-w-p");
  EXPECT_FALSE(ReadRegistryString(L"NoSuchValue", out, key));
  EXPECT_FALSE(ReadRegistryString(L"DumpType", out, L"Software\\Kalmora\\NoSuchKey"));

  ::RegDeleteValueW(k, L"DumpType");
  ::RegCloseKey(k);
}

// The switch is read from a key opened with full access: a key this user may only read
// (locked down by policy) gives no value at all, so such a machine keeps normal dumps.
TEST(CrashDump, AKeyTheUserMayOnlyReadGivesNoValue) {
  // The process id and tick count make the key name unique for each run.
  wchar_t subkey[96];
  std::swprintf(subkey, 96, L"Software\\Kalmora\\KitTestReadOnly%lu_%lu",
                static_cast<unsigned long>(::GetCurrentProcessId()),
                static_cast<unsigned long>(::GetTickCount()));
  HKEY k = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &k, nullptr),
            ERROR_SUCCESS);
  const wchar_t text[] = L"a-w-p";
  ::RegSetValueExW(k, L"DumpType", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
  std::wstring out;
  EXPECT_TRUE(ReadRegistryString(L"DumpType", out, subkey));
  EXPECT_EQ(out, L"a-w-p");

  // Replaces the key's DACL from SDDL text. It returns false when the text does not parse or the
  // registry refuses, and it frees the descriptor whenever one was made.
  auto set_dacl = [&](const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd,
                                                                nullptr)) {
      return false;
    }
    const bool ok = ::RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, sd) == ERROR_SUCCESS;
    ::LocalFree(sd);
    return ok;
  };
  // "P" blocks inherited entries, and "KR" grants only key read to everyone ("WD"), so an open
  // asking for full access is denied.
  ASSERT_TRUE(set_dacl(L"D:P(A;;KR;;;WD)"));  // everyone: read only
  out = L"unchanged";
  // The failed read leaves out holding its earlier text, so the caller sees no value rather than a
  // stale one.
  EXPECT_FALSE(ReadRegistryString(L"DumpType", out, subkey));
  EXPECT_EQ(out, L"unchanged");

  // The handle was opened with full access, so it can still rewrite the DACL to "KA" (all access)
  // before the key is deleted.
  EXPECT_TRUE(set_dacl(L"D:P(A;;KA;;;WD)"));  // the handle kept its rights; undo and clean up
  ::RegCloseKey(k);
  ::RegDeleteKeyW(HKEY_CURRENT_USER, subkey);
}

// A fabricated adapter table, chained in order.
class AdapterTable {
 public:
  // Each entry is zeroed first, so unset fields read as zero. AdapterName carries the row index,
  // which the test reads back as "{GUID-4}". Each new row is linked from the previous row's Next,
  // keeping insertion order.
  IP_ADAPTER_INFO* Add(UINT type, const char* description, const char* ip,
                       std::vector<unsigned char> mac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}) {
    auto entry = std::make_unique<IP_ADAPTER_INFO>();
    std::memset(entry.get(), 0, sizeof(IP_ADAPTER_INFO));
    entry->Type = type;
    std::snprintf(entry->AdapterName, sizeof entry->AdapterName, "{GUID-%zu}", rows_.size());
    std::snprintf(entry->Description, sizeof entry->Description, "%s", description);
    std::snprintf(entry->IpAddressList.IpAddress.String, 16, "%s", ip);
    std::snprintf(entry->GatewayList.IpAddress.String, 16, "%s", "10.0.0.1");
    entry->AddressLength = static_cast<UINT>(mac.size());
    std::memcpy(entry->Address, mac.data(), mac.size());
    // Linking through raw pointers holds up as the vector grows, because each row has its own heap
    // block owned by a unique_ptr.
    if (!rows_.empty()) rows_.back()->Next = entry.get();
    rows_.push_back(std::move(entry));
    return rows_.back().get();
  }
  // An empty table yields a null head.
  const IP_ADAPTER_INFO* Head() const { return rows_.empty() ? nullptr : rows_[0].get(); }

 private:
  std::vector<std::unique_ptr<IP_ADAPTER_INFO>> rows_;
};

TEST(NetworkAdapters, KeepsRealWiredAndWirelessAdaptersInOrder) {
  AdapterTable t;
  t.Add(24, "Loopback", "127.0.0.1");                                  // loopback type
  t.Add(131, "Tunnel", "10.1.1.1");                                     // tunnel type
  t.Add(6, "Wired, unplugged", "0.0.0.0");
  t.Add(6, "VMware Virtual Ethernet Adapter", "192.168.56.1");
  t.Add(71, "Wireless", "192.168.1.20", {0xAA, 0xBB, 0xCC, 0x01, 0x02, 0x03});
  t.Add(6, "vmware-like but lower case", "192.168.1.21", {});
  std::vector<AdapterEntry> out;
  CollectAdapters(t.Head(), out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].description, L"Wireless");
  // MAC bytes are written as lower-case hex pairs joined by "-".
  EXPECT_EQ(out[0].mac, "aa-bb-cc-01-02-03");
  EXPECT_EQ(out[0].ip, "192.168.1.20");
  EXPECT_EQ(out[0].gateway, "10.0.0.1");
  EXPECT_EQ(out[0].type, 71);
  EXPECT_EQ(out[0].name, L"{GUID-4}");
  // The lookalike row was added with an empty address, giving an empty mac.
  EXPECT_EQ(out[1].mac, "");  // an address of length 0

  // A null head adds nothing and does not clear out, so the two earlier entries remain.
  CollectAdapters(nullptr, out);
  EXPECT_EQ(out.size(), 2u);
  // The machine's own table: whatever it holds, the first mac is that of the first entry.
  std::vector<AdapterEntry> real;
  EnumNetworkAdapters(real);
  // On the real machine GetFirstAdapterMac must equal the first entry's mac from
  // EnumNetworkAdapters, or be empty when that list is empty.
  EXPECT_EQ(GetFirstAdapterMac(), real.empty() ? std::string() : real[0].mac);
}

}  // namespace

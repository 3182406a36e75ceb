/*
 * Checks the patch list engine through its public functions. It covers how ParsePatchList splits
 * header and entry lines, and how IsNewerPatchListed compares findownload.dat in an install folder
 * with the global PatchList. It also covers how PatchListUrl chooses between the built-in base,
 * QZ_UPDATE_BASE_URL and SetUpdateBaseUrl, and which version, file and archive entry names the
 * three name checks accept. Tests that use PatchList or the base URL reset them at the end, so
 * later tests in the process start from the same state.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <utility>

#include "file_util.h"
#include "http_downloader.h"
#include "install_dir.h"
#include "patch_env.h"
#include "patch_list.h"
#include "patch_names.h"

namespace {

using patch_test::InstallDir;

TEST(PatchListParse, HeadersAndEntryLines) {
  // By the expectations below, the later #title wins and #nospace adds no header. "# empty key"
  // gives the empty key, blank and whitespace-only lines are skipped, and the three-field c.zip
  // line adds no entry.
  const std::wstring text =
      L"#title  Patch list of the day \r\n"
      L"#nospace\n"
      L"# empty key\n"
      L"#title second\n"
      L"\n\n   \r\n"
      L"1.4.3   http://h/p/a.zip  1234 md5a x y z\r\n"
      L"1.4.2 http://h/p/b.zip 12ab md5b\n"
      L"1.4.1 http://h/p/c.zip 5\n"
      L"0.0.0 http://h/p/base.zip -7 md5c five 1.5.0 seven eight\n"
      L"0.0.0 http://h/p/short.zip 1 md5d five\n";
  std::map<std::wstring, std::wstring> headers;
  // The prefilled entry checks that parsing appends to the vector instead of replacing it.
  std::vector<PatchEntry> entries{PatchEntry(L"9.9.9", L"kept", L"", 0, L"", L"")};
  EXPECT_TRUE(ParsePatchList(text, headers, entries, false));

  EXPECT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[L"title"], L"second");
  EXPECT_EQ(headers[L""], L"empty key");

  struct Expected {
    const wchar_t* version;
    const wchar_t* url;
    const wchar_t* four;
    int size;
    const wchar_t* base;
    const wchar_t* seven;
  };
  // Size takes the leading digits of 12ab (12) and keeps the sign of -7. The extra columns of the
  // 1.4.3 line leave base and the seventh column empty. The eight-field 0.0.0 line fills them with
  // 1.5.0 and seven.
  const Expected expected[] = {
      {L"9.9.9", L"kept", L"", 0, L"", L""},
      {L"1.4.3", L"http://h/p/a.zip", L"md5a", 1234, L"", L""},
      {L"1.4.2", L"http://h/p/b.zip", L"md5b", 12, L"", L""},
      {L"0.0.0", L"http://h/p/base.zip", L"md5c", -7, L"1.5.0", L"seven"},
      {L"0.0.0", L"http://h/p/short.zip", L"md5d", 1, L"", L""},
  };
  ASSERT_EQ(entries.size(), 5u);
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].Version, expected[i].version);
    EXPECT_EQ(entries[i].FileUrl, expected[i].url);
    EXPECT_EQ(entries[i].ColumnFour, expected[i].four);
    EXPECT_EQ(entries[i].Size, expected[i].size);
    EXPECT_EQ(entries[i].BaseVersion, expected[i].base);
    EXPECT_EQ(entries[i].ColumnSeven, expected[i].seven);
  }
}

TEST(PatchListParse, V2PackagesNameTheLongerUrl) {
  std::map<std::wstring, std::wstring> headers;
  std::vector<PatchEntry> entries;
  // With true as the last argument, ".2" is appended to the entry's URL.
  ParsePatchList(L"1.0.1 http://h/p/a.zip 1 m\n", headers, entries, true);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].FileUrl, L"http://h/p/a.zip.2");
}

TEST(PatchListNewer, FindownloadAgainstTheNewestEntry) {
  struct Case {
    const char* findownload;  // nullptr: no file
    bool list_empty;
    bool newer;
    const wchar_t* stored;
  };
  // stored is LastFinishedVersion after the call: the file's text, line break included. The newest
  // listed version is 2.3.4. An equal or higher version in the file means nothing newer, while a
  // lower, missing or empty one means newer. An empty list reports newer whatever the file holds.
  const Case cases[] = {
      {nullptr, false, true, L""},
      {"", false, true, L""},
      {"2.3.4", false, false, L"2.3.4"},
      {"2.3.4\r\n", false, false, L"2.3.4\r\n"},
      {"2.3.3", false, true, L"2.3.3"},
      {"2.4.0", false, false, L"2.4.0"},
      {"2.3.4", true, true, L"2.3.4"},
      {"2.3.3\0garbage", false, true, L"2.3.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.findownload ? c.findownload : "<none>");
    InstallDir install;
    // Each case gets its own folder and an empty LastFinishedVersion, so no file or value carries
    // over from the previous case.
    SetLauncherDirectoryForTesting(install.Path());
    LastFinishedVersion.clear();
    if (c.findownload) {
      ASSERT_TRUE(patch_test::WriteFile(install / L"findownload.dat", c.findownload));
    }
    PatchList.clear();
    if (!c.list_empty) {
      PatchList = {PatchEntry(L"1.0.0", L"u", L"", 0, L"", L""),
                   PatchEntry(L"2.3.4", L"u", L"", 0, L"", L"")};
    }
    EXPECT_EQ(IsNewerPatchListed(), c.newer);
    EXPECT_EQ(LastFinishedVersion, c.stored);
  }
  // PatchList is global, so it is emptied here and later tests do not see the two entries.
  PatchList.clear();
}

// The base URL is a build setting (a loopback placeholder here); only the 64-bit test builds
// let the environment replace it, the shipped 32-bit build never reads it.
TEST(PatchListUrl, BuiltInBaseAndTheEnvironment) {
  ::SetEnvironmentVariableW(L"QZ_UPDATE_BASE_URL", nullptr);
  const std::string built_in = PatchListUrl();
  EXPECT_EQ(built_in.compare(0, 17, "http://127.0.0.1:"), 0) << built_in;
  EXPECT_EQ(built_in.substr(built_in.size() - 21), "/qz_patchlist_win32.2");
  ::SetEnvironmentVariableW(L"QZ_UPDATE_BASE_URL", L"http://127.0.0.1:1/base");
  // The pointer size identifies the 64-bit build. A base without a trailing slash still gets one
  // before the list name.
  if (sizeof(void*) == 8) {
    EXPECT_EQ(PatchListUrl(), "http://127.0.0.1:1/base/qz_patchlist_win32.2");
  } else {
    EXPECT_EQ(PatchListUrl(), built_in);
  }
  // An explicit base wins even with the variable still set, and its trailing slash is not doubled.
  SetUpdateBaseUrl("http://127.0.0.1:2/");
  EXPECT_EQ(PatchListUrl(), "http://127.0.0.1:2/qz_patchlist_win32.2");
  SetUpdateBaseUrl("");
  ::SetEnvironmentVariableW(L"QZ_UPDATE_BASE_URL", nullptr);
}

TEST(PatchNames, OnlyPlainNamesBecomePaths) {
  // A version becomes a folder name only as exactly three dot-separated groups of digits.
  // Separators, "..", a missing or fourth group, letters, signs and spaces are all refused.
  const std::pair<const wchar_t*, bool> versions[] = {
      {L"1.2.3", true},  {L"10.20.30", true}, {L"0.0.0", true},    {L"..", false},
      {L"1.9.9\\..\\..", false}, {L"1.2", false}, {L"1.2.3.4", false}, {L"1.2.", false},
      {L"", false},      {L".1.2", false},    {L"1.2.x", false},   {L"1.2.3 ", false},
      {L"1..2", false},  {L"-1.2.3", false},
  };
  for (const auto& v : versions) EXPECT_EQ(IsSafeVersionFolder(v.first), v.second) << v.first;

  // Plain file names hold no separator, drive colon or tab, and do not consist of dots alone.
  const std::pair<const wchar_t*, bool> files[] = {
      {L"a.zip", true},    {L"patch1.2.1.qz.all.win32", true}, {L"", false},
      {L".", false},       {L"..", false},     {L"..\\evil.zip", false},
      {L"a/b.zip", false}, {L"C:evil", false}, {L"a\tb", false},
      {L"...", false},
  };
  for (const auto& f : files) EXPECT_EQ(IsPlainFileName(f.first), f.second) << f.first;

  // Entry names may use either separator, end in one for a folder, and hold dots inside a
  // component. Any ".." component, a leading separator, a drive prefix or an empty name is
  // refused.
  const std::pair<const char*, bool> entries[] = {
      {"a.txt", true},          {"sub/a.txt", true},       {"sub\\a.txt", true},
      {"sub/", true},           {"a..b/c..d", true},       {"../evil", false},
      {"..\\evil", false},      {"sub/../../evil", false}, {"sub\\..\\evil", false},
      {"..", false},            {"/abs", false},           {"\\abs", false},
      {"C:evil", false},        {"C:\\evil", false},       {"sub/..", false},
      {"", false},
  };
  for (const auto& e : entries) EXPECT_EQ(IsSafeEntryName(e.first), e.second) << e.first;
}

// Wide text of a name that may hold a NUL (the C-string conversions would stop there).
std::wstring WideKeepingNul(const std::string& utf8) {
  // MultiByteToWideChar treats a zero input length as an error, so empty input returns here. The
  // explicit length passed below lets an embedded NUL through as L'\0' instead of ending the text.
  if (utf8.empty()) return std::wstring();
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
  return out;
}

// Names Windows opens as a device, or opens under another name than the one checked. A plain
// name is tried as a list file name, as an entry name and as an entry below a folder.
TEST(PatchNames, DevicesAndNamesWindowsWouldChangeAreRefused) {
  using namespace std::string_literals;
  // Refused: reserved device names in any case, with an extension, with spaces before the dot,
  // with a trailing dot or space, or with a superscript digit. The console names CONIN$ and
  // CONOUT$ and names holding a NUL are refused too. Accepted: near misses such as COM10, NULL or
  // xCON, a leading dot or space, and a non-ASCII name.
  const std::pair<std::string, bool> names[] = {
      {"COM1.zip", false},     {"nul.2", false},        {"CON", false},
      {"con", false},          {"nul.txt", false},      {"COM1.txt", false},
      {"AUX.h", false},        {"PRN", false},          {"LPT9", false},
      {"lpt1.tar.gz", false},  {"Com9", false},         {"CON .txt", false},
      {"NUL.", false},         {"NUL ", false},         {"aux  .zip", false},
      {"COM\xC2\xB9.zip", false},  // COM with a superscript one
      {"CONIN$", false},       {"conout$.txt", false},
      {"a.zip.", false},       {"a.zip ", false},       {"...", false},
      {". .", false},          {"a\0b"s, false},        {"..\0x"s, false},
      {"COM10.zip", true},     {"LPT.zip", true},       {"CONSOLE.txt", true},
      {"NULL", true},          {"AUXX.h", true},        {"xCON", true},
      {"con_.txt", true},      {".hidden", true},       {"a..b", true},
      {" lead.zip", true},     {"\xE6\x96\x87.zip", true},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.first);
    EXPECT_EQ(IsPlainFileName(WideKeepingNul(n.first)), n.second);
    EXPECT_EQ(IsSafeEntryName(n.first), n.second);
    // The same answer is expected whether the name is a list file, a whole entry, an entry below a
    // folder, or a folder component.
    EXPECT_EQ(IsSafeEntryName("sub/" + n.first), n.second);
    EXPECT_EQ(IsSafeEntryName(n.first + "/x.txt"), n.second);
  }

  // Every component of an entry name counts, with either separator; a folder entry's
  // trailing separator leaves an empty last component, which is fine.
  const std::pair<std::string, bool> entries[] = {
      {"sub/AUX.h", false},    {"sub\\AUX.h", false},  {"CON/", false},
      {"sub/COM1/", false},    {"sub./x.txt", false},   {"sub /x.txt", false},
      {".../x.txt", false},    {"./x.txt", false},      {"sub/./x.txt", false},
      {"..\\\0x"s, false},    {"sub/x\0/y"s, false},
      {"sub/x.txt", true},     {"sub/", true},          {"a.b/c.d", true},
  };
  // A folder component with a trailing dot or space, "." and ".." components, and a NUL anywhere
  // are refused with either separator.
  for (const auto& e : entries) EXPECT_EQ(IsSafeEntryName(e.first), e.second) << e.first;
}

}  // namespace

// What the view makes of the game's records, of its command line and of the game window's
// place.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>

#include "command_line.h"
#include "game_exchange.h"
#include "layout_view.h"
#include "record_bytes.h"

namespace qzview {
namespace {

using Texts = std::vector<std::string>;

// Points the COPYDATASTRUCT at the record's own bytes, with kind as dwData and the byte count as
// cbData, as WM_COPYDATA would deliver them. BuildPageCall therefore sees exactly the record's
// length and nothing past it.
bool Call(ULONG_PTR kind, const RecordBytes& b, std::string* function, Texts* args) {
  COPYDATASTRUCT cds = {kind, static_cast<DWORD>(b.data.size()),
                        const_cast<char*>(b.data.data())};
  return BuildPageCall(cds, function, args);
}

// User-info layout as these cases lay it out: an int32 at 0, an int32 at 4, a 20-byte 8-bit text
// at 8, and wide text from 28. The page gets them as text, the value at 4, the value at 0, then
// the wide text. In "plain", At(0, -5) and At(4, 42) give "abc", "42", "-5", "xyz". Thirty bytes
// (two ints, the 20-byte field and one wide unit) is the smallest record accepted.
TEST(UserInfoRecord, FieldsInPageOrder) {
  struct Case {
    const char* name;
    RecordBytes record;
    Texts want;
  } cases[] = {
      {"plain", RecordBytes(40).At(0, -5).At(4, 42).Text(8, "abc").Wide(28, L"xyz"),
       {"abc", "42", "-5", "xyz"}},
      // The 8-bit field is full, no NUL: exactly its 20 bytes, not the bytes after it.
      {"full field", RecordBytes(34).Text(8, "ABCDEFGHIJKLMNOPQRST").At(28, uint16_t{'Z'}),
       {"ABCDEFGHIJKLMNOPQRST", "0", "0", "Z"}},
      // The wide text runs to the block's end unterminated; the odd last byte is no unit.
      {"wide to the end", RecordBytes(33).Wide(28, L"\u4F60\u597D").At(32, char{'x'}),
       {"", "0", "0", "\xE4\xBD\xA0\xE5\xA5\xBD"}},
      {"minimum", RecordBytes(30).At(0, 2147483647).At(4, -2147483647 - 1).At(28, uint16_t{'q'}),
       {"", "-2147483648", "2147483647", "q"}},
  };
  for (const Case& c : cases) {
    std::string function;
    Texts args;
    ASSERT_TRUE(Call(COPYDATA_USER_INFO, c.record, &function, &args)) << c.name;
    EXPECT_EQ(function, "processUserInfo");
    EXPECT_EQ(args, c.want) << c.name;
  }
}

// Game-info layout: a float at 0, seven int32 values at 4 through 28, a 10-byte text field at 32
// and trailing text from 42 to cbData.
TEST(GameInfoRecord, FieldsInPageOrder) {
  RecordBytes b(60);
  b.At(0, 2.5f);
  // Odd i gives a negative value, so the seven fields hold 1, -2, 3, -4, 5, -6, 7.
  for (int i = 0; i < 7; ++i) b.At(4 + 4 * i, (i + 1) * (i % 2 ? -1 : 1));
  b.Text(32, "0123456789").Text(42, "tail text");  // ninth fills its field
  std::string function;
  Texts args;
  ASSERT_TRUE(Call(COPYDATA_GAME_INFO, b, &function, &args));
  EXPECT_EQ(function, "processGameInfo");
  EXPECT_EQ(args, (Texts{"2.50", "1", "-2", "3", "-4", "5", "-6", "7", "0123456789",
                         "tail text"}));
}

// Floats are written with two decimals and their whole integral part, and the sign survives
// rounding (-0.004 gives "-0.00"). A 43-byte record has one zero byte of trailing text, so the
// tenth argument is empty.
TEST(GameInfoRecord, FloatsAndTrailingText) {
  struct Case {
    float value;
    const char* want;
  } floats[] = {
      {2.5f, "2.50"},
      {-0.004f, "-0.00"},
      {1.0e20f, "100000002004087734272.00"},  // the whole number, never cut
      {FLT_MAX, "340282346638528859811704183484516925440.00"},
  };
  for (const Case& c : floats) {
    std::string function;
    Texts args;
    ASSERT_TRUE(Call(COPYDATA_GAME_INFO, RecordBytes(43).At(0, c.value), &function, &args));
    EXPECT_EQ(args[0], c.want);
    EXPECT_EQ(args[9], "");
  }
  // The trailing text stops at cbData when the game leaves out its NUL.
  std::string function;
  Texts args;
  // 45 bytes leaves 42..44 for "abc" with no NUL after it, so the text is bounded by cbData alone.
  ASSERT_TRUE(Call(COPYDATA_GAME_INFO, RecordBytes(45).Text(42, "abc"), &function, &args));
  EXPECT_EQ(args[9], "abc");
}

// Each rejected record leaves function untouched: 29 bytes is one short of the user minimum, 42 is
// one short of the game minimum, 0x5119 is no known kind, and a null lpData is refused whatever
// cbData claims.
TEST(PageCall, IgnoredRecords) {
  std::string function = "untouched";
  Texts args;
  EXPECT_FALSE(Call(COPYDATA_USER_INFO, RecordBytes(29), &function, &args));
  EXPECT_FALSE(Call(COPYDATA_GAME_INFO, RecordBytes(42), &function, &args));
  EXPECT_FALSE(Call(0x5119, RecordBytes(64), &function, &args));
  COPYDATASTRUCT no_data = {COPYDATA_USER_INFO, 64, nullptr};
  EXPECT_FALSE(BuildPageCall(no_data, &function, &args));
  EXPECT_EQ(function, "untouched");
}

// Tokens split on spaces and tabs, and leading blanks are skipped. The tag given in upper case
// still compares equal to kViewTag. The fifth token becomes the game window handle, here 264.
TEST(CommandLine, Tokens) {
  ViewArgs a;
  ASSERT_TRUE(ParseViewArgs(L"  __QZLAYOUTVIEW_QZMAIN_TAG__ Cls\tTitle http://127.0.0.1/p?x=1 264",
                            &a));
  EXPECT_EQ(a.tag, kViewTag);
  EXPECT_EQ(a.class_name, L"Cls");
  EXPECT_EQ(a.title, L"Title");
  EXPECT_EQ(a.url, L"http://127.0.0.1/p?x=1");
  EXPECT_EQ(a.parent, reinterpret_cast<HWND>(264));

  // The same ViewArgs is reused, and the earlier url is gone, so each parse resets every field.
  // Missing tokens leave an empty url and a null parent, and a null command line still parses with
  // an empty tag.
  ASSERT_TRUE(ParseViewArgs(L"tag only", &a));
  EXPECT_EQ(a.url, L"");
  EXPECT_EQ(a.parent, nullptr);
  ASSERT_TRUE(ParseViewArgs(nullptr, &a));
  EXPECT_EQ(a.tag, L"");
}

// Limits at their edges: a class name of 259 characters passes and 260 fails, a 260-character url
// fails, and a window token of 131 digits passes while 132 fails.
TEST(CommandLine, TokenLimits) {
  const std::wstring t = std::wstring(kViewTag) + L" ";
  struct Case {
    std::wstring line;
    bool ok;
  } cases[] = {
      {t + std::wstring(259, L'c') + L" T U 1", true},
      {t + std::wstring(260, L'c') + L" T U 1", false},
      {t + L"C " + std::wstring(250, L't') + L" U 1", true},  // 250 + "_qaclient" = 259
      {t + L"C " + std::wstring(251, L't') + L" U 1", false},
      {t + L"C T " + std::wstring(260, L'u') + L" 1", false},
      {t + L"C T U " + std::wstring(131, L'1'), true},
      {t + L"C T U " + std::wstring(132, L'1'), false},
  };
  for (const Case& c : cases) {
    ViewArgs a;
    EXPECT_EQ(ParseViewArgs(c.line.c_str(), &a), c.ok) << c.line.size();
  }
}

// The scan accepts a leading '+', stops at the first non-digit and keeps a minus sign. Text with
// no digits yields 0. 4294967297 is 2^32 + 1, so only the low 32 bits, 1, remain.
TEST(CommandLine, GameWindowToken) {
  struct Case {
    const wchar_t* token;
    intptr_t want;
  } cases[] = {
      {L"264", 264}, {L"0", 0}, {L"abc", 0}, {L"", 0}, {L"+77x", 77}, {L"-5", -5},
      {L"4294967297", 1},  // a 32-bit scan wraps
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseWindowToken(c.token), reinterpret_cast<HWND>(c.want)) << c.token;
  }
}

// The dock keeps the game's top and bottom and starts at its right edge, with a width of two
// thirds of the game's width rounded down. For example 601 * 2 / 3 = 400.67 gives 400, 602 gives
// 401, and 300 gives 200.
TEST(Docking, BesideTheRightEdge) {
  struct Case {
    RECT game;
    RECT want;
  } cases[] = {
      {{100, 50, 701, 450}, {701, 50, 1101, 450}},  // 601 wide gives 400
      {{0, 0, 602, 10}, {602, 0, 1003, 10}},        // 602 gives 401
      {{-300, -20, 0, 100}, {0, -20, 200, 100}},    // not clamped to the screen
  };
  for (const Case& c : cases) {
    const RECT r = DockRectBeside(c.game);
    EXPECT_EQ(r.left, c.want.left);
    EXPECT_EQ(r.top, c.want.top);
    EXPECT_EQ(r.right, c.want.right);
    EXPECT_EQ(r.bottom, c.want.bottom);
  }
}

}  // namespace
}  // namespace qzview

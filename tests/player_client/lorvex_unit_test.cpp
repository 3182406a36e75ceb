// The library's own texts and names, byte for byte.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/module_path.h"
#include "library_folder.h"
#include "lorvex_impl.h"
#include "play_texts.h"
#include "session_name.h"

namespace {

// BuildPlayLiveRequest falls back to a bare {"file":N} for null, empty, unparsable or non-object
// text. Given an object, it appends "file" as the last key, even when a "file" key is already
// there. It drops the whitespace between tokens but keeps escapes and numbers exactly as written.
TEST(LorvexTexts, PlayLiveAddsFileToWhateverTheGameGave) {
  struct Case {
    const char* json;
    const char* expected;
  } cases[] = {
      {nullptr, R"({"file":5})"},
      {"", R"({"file":5})"},
      {"not json", R"({"file":5})"},
      {"[1,2]", R"({"file":5})"},  // no object to add to
      {R"({"cuteid":7})", R"({"cuteid":7,"file":5})"},
      {R"({"file":1})", R"({"file":1,"file":5})"},
      {R"( { "a" : "x\"y" , "n" : 1.5 } )", R"({"a":"x\"y","n":1.5,"file":5})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildPlayLiveRequest(5, c.json), c.expected) << (c.json ? c.json : "NULL");
  }
  // The smallest int is spelled -2147483647 - 1 because the literal 2147483648 does not fit an
  // int; the expected text checks that the sign and all ten digits come through.
  EXPECT_EQ(BuildPlayLiveRequest(-2147483647 - 1, nullptr), R"({"file":-2147483648})");
}

TEST(LorvexTexts, PlayVideoAndPlayLiveUrl) {
  // Backslashes in the path are escaped, and a null path gives an empty string rather than a
  // missing key.
  EXPECT_EQ(BuildPlayVideoRequest(R"(C:\v\a.mp4)"), R"({"videourl":"C:\\v\\a.mp4"})");
  EXPECT_EQ(BuildPlayVideoRequest(nullptr), R"({"videourl":""})");
  EXPECT_EQ(BuildPlayVideoRequest("\x01\xE4\xB8\xAD"), "{\"videourl\":\"\\u0001\xE4\xB8\xAD\"}");
  // The keys come out in a different order from the arguments: the seventh argument lands last, as
  // "statLogExtraInfo", after "platform" and the unquoted "client_type".
  EXPECT_EQ(BuildPlayLiveUrlRequest("U", "S", "K", "1", "2", "H", "X", "P", 3),
            R"({"playurl":"U","src":"S","kel":"K","uid":"1","sid":"2","vbrname":"H",)"
            R"("platform":"P","client_type":3,"statLogExtraInfo":"X"})");
  EXPECT_EQ(BuildPlayLiveUrlRequest(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, 0),
            R"({"playurl":"","src":"","kel":"","uid":"","sid":"","vbrname":"",)"
            R"("platform":"","client_type":0,"statLogExtraInfo":""})");
}

TEST(LorvexTexts, CommandData) {
  // Floats are printed with exactly two decimals and a space after the colon, unlike the vbr text,
  // which has no space.
  EXPECT_EQ(FormatValueData(0.5f), R"({"value": 0.50})");
  EXPECT_EQ(FormatValueData(1.0f), R"({"value": 1.00})");
  EXPECT_EQ(FormatValueData(90.5f), R"({"value": 90.50})");
  EXPECT_EQ(FormatValueData(-0.25f), R"({"value": -0.25})");
  EXPECT_EQ(FormatLoopCountData(3), R"({"loopCount": 3})");
  EXPECT_EQ(FormatLoopCountData(-1), R"({"loopCount": -1})");
  EXPECT_EQ(FormatVbrData("H"), R"({"vbr":"H"})");
  EXPECT_EQ(FormatVbrData(nullptr), R"({"vbr":""})");
  EXPECT_EQ(FormatVbrData(R"(a"b)"), R"({"vbr":"a"b"})");  // inserted unchanged
  // A name longer than the usual 245 characters is carried whole.
  const std::string long_name(400, 'v');
  EXPECT_EQ(FormatVbrData(long_name.c_str()), "{\"vbr\":\"" + long_name + "\"}");
}

TEST(LorvexBase64, StandardAlphabetWithPadding) {
  const struct {
    std::string in;
    std::wstring out;
  } cases[] = {
      {"", L""},
      {"f", L"Zg=="},
      {"fo", L"Zm8="},
      {"foo", L"Zm9v"},
      {"foob", L"Zm9vYg=="},
      {"fooba", L"Zm9vYmE="},
      {"foobar", L"Zm9vYmFy"},
      {std::string("\xFB\xFF\xBF", 3), L"+/+/"},
      {std::string("\0\0", 2), L"AAA="},
      {R"({"file":5})", L"eyJmaWxlIjo1fQ=="},
  };
  // Every three input bytes become four characters, with "=" padding up to a multiple of four: "f"
  // gives "Zg==" and "foo" gives "Zm9v".
  for (const auto& c : cases) EXPECT_EQ(Base64EncodeW(c.in), c.out) << c.in;
  char out[8];
  // The byte form writes into the caller's buffer and returns the count of characters written. The
  // check reads exactly four, so it does not depend on a terminator.
  EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>("ab"), 2, out), 4u);
  EXPECT_EQ(std::string(out, 4), "YWI=");
}

TEST(LorvexSessionName, FormatAndStrictlyIncreasingTime) {
  // The name is "LORVEXIPC", then the first two numbers as eight hex digits each, then the third
  // as at least four hex digits: 9 + 8 + 8 + 4 = 29. A third value of 0x12345 takes five digits.
  EXPECT_EQ(FormatSessionName(0x1A2B, 0x5F00AB0C, 1), L"LORVEXIPC00001A2B5F00AB0C0001");
  EXPECT_EQ(FormatSessionName(0x1A2B, 0x5F00AB0C, 1).size(), 29u);
  EXPECT_EQ(FormatSessionName(1, 2, 0x12345), L"LORVEXIPC000000010000000212345");

  // The namer fixes the last part at construction, and each Next takes the first part and a time.
  SessionNamer namer(0xABC);
  EXPECT_EQ(namer.Next(7, 100), L"LORVEXIPC00000007000000640ABC");
  // Same second, and a clock that went back: the time part still moves on.
  EXPECT_EQ(namer.Next(7, 100), L"LORVEXIPC00000007000000650ABC");
  // A time of 90 is below the last one used (0x65 = 101), so the next value, 102 = 0x66, is used;
  // a later 200 is taken as given (0xC8).
  EXPECT_EQ(namer.Next(7, 90), L"LORVEXIPC00000007000000660ABC");
  EXPECT_EQ(namer.Next(7, 200), L"LORVEXIPC00000007000000C80ABC");
  SessionNamer wrapping(1);
  // The value after 0xFFFFFFFF wraps to 0 within 32 bits.
  EXPECT_EQ(wrapping.Next(7, 0xFFFFFFFF), L"LORVEXIPC00000007FFFFFFFF0001");
  EXPECT_EQ(wrapping.Next(7, 0xFFFFFFFF), L"LORVEXIPC00000007000000000001");
}

TEST(LorvexLibraryFolder, FolderOfThePath) {
  // The path is cut at whichever comes last, a backslash or a slash, and the separator is dropped;
  // a name with neither comes back whole.
  EXPECT_EQ(FolderOfPath(L"C:\\game\\bin\\Lorvex.dll"), L"C:\\game\\bin");
  EXPECT_EQ(FolderOfPath(L"C:/game/Lorvex.dll"), L"C:/game");
  EXPECT_EQ(FolderOfPath(L"C:\\game/x\\Lorvex.dll"), L"C:\\game/x");
  EXPECT_EQ(FolderOfPath(L"Lorvex.dll"), L"Lorvex.dll");
}

// The players are started from the library's own folder, read from its path whole, also past
// MAX_PATH (a game installed deep in a user's folders): a cut path names a folder that does not
// exist, and refusing one leaves the game without players.
TEST(LorvexLibraryFolder, ALibraryPastMaxPathKnowsItsWholePath) {
  const std::wstring here = FolderOfPath(ModulePath(nullptr));
  ASSERT_FALSE(here.empty());
  const wchar_t* name = sizeof(void*) == 8 ? L"Lorvex64.dll" : L"Lorvex.dll";
  // "\\?\" lets the file calls take the long path.
  const std::wstring top = here + L"\\deep_" + std::to_wstring(::GetCurrentProcessId());
  std::vector<std::wstring> folders = {top};
  // Folders are nested until the path is 40 characters past MAX_PATH, so the copied library's full
  // path cannot fit a MAX_PATH buffer.
  while (folders.back().size() < MAX_PATH + 40) {
    folders.push_back(folders.back() + L"\\folder_with_a_rather_long_name_0123456789");
  }
  for (const std::wstring& folder : folders) {
    // Parents are created before children because CreateDirectoryW makes only the last folder of a
    // path.
    ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr)) << folder.size();
  }
  const std::wstring copy = folders.back() + L"\\" + name;
  ASSERT_TRUE(::CopyFileW((L"\\\\?\\" + here + L"\\" + name).c_str(),
                          (L"\\\\?\\" + copy).c_str(), FALSE));
  HMODULE library = ::LoadLibraryW((L"\\\\?\\" + copy).c_str());
  ASSERT_NE(library, nullptr) << ::GetLastError();
  const std::wstring path = ModulePath(library);
  ::FreeLibrary(library);
  ::DeleteFileW((L"\\\\?\\" + copy).c_str());
  // Folders are removed deepest first, since a folder must be empty to be removed.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    ::RemoveDirectoryW((L"\\\\?\\" + *it).c_str());
  }
  ASSERT_GE(path.size(), copy.size());
  // The system may give the path with or without its "\\?\" prefix.
  EXPECT_EQ(path.substr(path.size() - copy.size()), copy);
}

// The operations in positions 7 to 13 reach Invoke through the object's table, so an
// implementation that replaces Invoke sees them with their exact texts.
class InvokeSpy : public LorvexImpl {
 public:
  InvokeSpy() : LorvexImpl(nullptr) {}
  // Calls are recorded instead of sent, and the null given to the base means nothing is played.
  void Invoke(const char* cmd, const char* data) override { calls.emplace_back(cmd, data); }
  std::vector<std::pair<std::string, std::string>> calls;
};

TEST(LorvexObject, SteeringOperationsGoThroughInvoke) {
  InvokeSpy spy;
  // Calling through the base reference makes each operation dispatch through the object's table,
  // reaching the overridden Invoke.
  KALMORA_VX::Lorvex& player = spy;
  player.SetVolume(0.5f);
  player.Seek(90.5f);
  player.Pause();
  player.Resume();
  player.SetVbr("H");
  player.Refresh();
  player.SetLoopCount(3);
  player.SetVbr(nullptr);
  // Pause, Resume and Refresh send empty data, and SetVbr(nullptr) sends an empty name.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"SetVolume", R"({"value": 0.50})"}, {"Seek", R"({"value": 90.50})"},
      {"Pause", ""},                       {"Resume", ""},
      {"SetVbr", R"({"vbr":"H"})"},        {"Refresh", ""},
      {"SetLoopCount", R"({"loopCount": 3})"}, {"SetVbr", R"({"vbr":""})"}};
  EXPECT_EQ(spy.calls, expected);
}

}  // namespace

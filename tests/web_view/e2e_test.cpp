// qzLayoutView as the game starts it: beside a test game window, with the stand-in control
// playing the page, answering through WM_COPYDATA, and closed with Escape or the close button.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "fake_control_registration.h"
#include "page_log_file.h"

namespace {

using webview_test::PageLogFile;
using webview_test::TempFile;
using Lines = std::vector<std::string>;

const char kPage[] =
    "http://127.0.0.1/layout?say=eventType:requestUserInfo|from:shop,eventType:requestGameInfo";
const char kUserLine[] =
    "call\tprocessUserInfo(4)\tplayer01\t42\t10086\t\xE7\x8E\xA9\xE5\xAE\xB6\xE4\xB8\x80\xE5\x8F\xB7";
const char kGameLine[] =
    "call\tprocessGameInfo(10)\t2.50\t100\t200\t300\t400\t500\t600\t700\tS1\t"
    "\xE5\x8D\x8E\xE4\xB8\x9C\xE4\xB8\x80\xE5\x8C\xBA";

Lines ReadLines(const std::wstring& path) {
  Lines lines;
  std::ifstream in(std::string(path.begin(), path.end()));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Contains(const Lines& lines, const std::string& line) {
  for (const std::string& l : lines) {
    if (l == line) return true;
  }
  return false;
}

size_t CountPrefix(const Lines& lines, const std::string& prefix) {
  size_t n = 0;
  for (const std::string& l : lines) n += l.compare(0, prefix.size(), prefix) == 0;
  return n;
}

std::string Dump(const Lines& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

class WebViewE2E : public ::testing::Test {
 protected:
  // Runs the test game with the given options; returns its exit code.
  int RunGame(const std::wstring& options, bool stand_in = true) {
    std::wstring args = L"\"" + report_ + L"\" " + std::wstring(kPage, kPage + sizeof kPage - 1) +
                        L" " + options;
    if (stand_in) args += L" --fake \"" + kit_test::ExeDir() + L"browser_control.dll\"";
    kit_test::ChildProcess game;
    if (!game.Start(L"webview_game.exe", args)) return -1;
    return game.Wait(120000);
  }
  Lines Report() const { return ReadLines(report_); }

  PageLogFile page_{TempFile(L"e2e_page")};
  std::wstring report_ = TempFile(L"e2e_game");
};

TEST_F(WebViewE2E, DockedExchangeThenEscape) {
  ASSERT_EQ(RunGame(L""), 0) << Dump(Report()) << Dump(page_.Lines());
  const Lines report = Report(), page = page_.Lines();
  // 601 x 400 at (100, 50): flush against its right edge, two thirds as wide.
  EXPECT_TRUE(Contains(report, "view window 701 50 1101 450 titled qzview_qaclient"))
      << Dump(report);
  EXPECT_TRUE(Contains(report, "request 0x473 (user info)"));
  EXPECT_TRUE(Contains(report, "request 0x474 (game info)"));
  EXPECT_TRUE(Contains(report, "view exit 0"));  // Escape closed it
  EXPECT_TRUE(Contains(page, std::string("navigate\t") + kPage)) << Dump(page);
  EXPECT_TRUE(Contains(page, kUserLine)) << Dump(page);
  EXPECT_TRUE(Contains(page, kGameLine)) << Dump(page);
  EXPECT_EQ(CountPrefix(page, "call\t"), 2u) << Dump(page);
  // Escape went through the dialog filter, then to the control as a possible shortcut.
  EXPECT_TRUE(Contains(page, "accelerator\t27")) << Dump(page);
  EXPECT_TRUE(Contains(page, "close"));  // the control was closed at the end
}

TEST_F(WebViewE2E, HostileRecordsAreReadWithinBounds) {
  ASSERT_EQ(RunGame(L"--hostile"), 0) << Dump(Report()) << Dump(page_.Lines());
  const Lines page = page_.Lines();
  // Short and unknown records call nothing; the others stay inside their fields and block.
  EXPECT_EQ(CountPrefix(page, "call\tprocessUserInfo"), 2u) << Dump(page);
  EXPECT_EQ(CountPrefix(page, "call\tprocessGameInfo"), 3u) << Dump(page);
  EXPECT_TRUE(Contains(page, "call\tprocessUserInfo(4)\tABCDEFGHIJKLMNOPQRST\t0\t0\tZ"))
      << Dump(page);
  EXPECT_TRUE(Contains(page, "call\tprocessGameInfo(10)\t-340282346638528859811704183484516925440.00"
                             "\t0\t0\t0\t0\t0\t0\t0\t0123456789\tAB"))
      << Dump(page);
  EXPECT_TRUE(Contains(page, "call\tprocessGameInfo(10)\t100000002004087734272.00"
                             "\t0\t0\t0\t0\t0\t0\t0\t\t"))
      << Dump(page);
  EXPECT_TRUE(Contains(page, kUserLine));
  EXPECT_TRUE(Contains(page, kGameLine));
  EXPECT_TRUE(Contains(Report(), "view exit 0"));
}

TEST_F(WebViewE2E, CloseButtonEndsTheView) {
  ASSERT_EQ(RunGame(L"--close"), 0) << Dump(Report());
  EXPECT_TRUE(Contains(Report(), "view exit 0"));
}

// Wine's own control: docked and closed the same way, though its page never loads.
TEST_F(WebViewE2E, SystemControlWithoutPageEngine) {
  ASSERT_EQ(RunGame(L"--settle 1500", false), 0) << Dump(Report());
  const Lines report = Report();
  EXPECT_TRUE(Contains(report, "view window 701 50 1101 450 titled qzview_qaclient")) << Dump(report);
  EXPECT_TRUE(Contains(report, "view exit 0"));
  EXPECT_EQ(CountPrefix(report, "request"), 0u);
  EXPECT_TRUE(page_.Lines().empty());
}

TEST_F(WebViewE2E, AnyOtherTagEndsAtOnce) {
  webview_test::ScopedFakeControl fake(kit_test::ExeDir() + L"browser_control.dll");
  ASSERT_TRUE(fake.Ok());
  const wchar_t* lines[] = {
      L"__qzlayoutview_qzmain_tag__ QzTagView t http://127.0.0.1/?say=eventType:requestUserInfo 0",
      L"",
  };
  for (const wchar_t* line : lines) {
    kit_test::ChildProcess view;
    ASSERT_TRUE(view.Start(L"qzLayoutView.exe", line));
    EXPECT_EQ(view.Wait(30000), 0);
  }
  EXPECT_EQ(::FindWindowW(L"QzTagView", nullptr), nullptr);
  EXPECT_TRUE(page_.Lines().empty()) << Dump(page_.Lines());  // no control was ever made
}

}  // namespace

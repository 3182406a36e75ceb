// The tool's small text log: line format, append and reset, and the path's length limit.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "text_log.h"

namespace {

// Reads the whole file in binary mode, so the regex below sees the line ends exactly as written; a
// file that cannot be opened gives an empty string.
std::string ReadAll(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TextLogTest, AppendsTimedLinesAndResets) {
  wchar_t temp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, temp);
  const std::wstring path = std::wstring(temp) + L"repair_log_" +
                            std::to_wstring(::GetCurrentProcessId()) + L".txt";
  {
    // Seeds the file before the log is opened, so the expected text can show that opening the log
    // appends to what is there.
    std::ofstream(path.c_str()) << "earlier\n";
  }
  SetLogFilePath(path.c_str());
  TextLogFile& log = GetTextLog();
  ASSERT_NE(log.File(), nullptr);
  EXPECT_EQ(WriteLogLine(log, L"step %d of %ls", 2, L"repair"), 0);
  log.Close();
  const std::string text = ReadAll(path);
  // The file must hold the seeded line, then a stamp of the shape [NN:NN.NN], then the formatted
  // text; either line end is accepted.
  EXPECT_TRUE(std::regex_match(text, std::regex("earlier\r?\n\\[\\d\\d:\\d\\d\\.\\d\\d\\] step 2 of "
                                                "repair\r?\n")))
      << text;
  // Once closed, the log refuses to write and returns -1.
  EXPECT_EQ(WriteLogLine(log, L"closed"), -1);

  log.Open();
  // Reset on the reopened file drops its earlier contents, so "earlier" must be gone afterwards.
  log.Reset();
  EXPECT_EQ(WriteLogLine(log, L"fresh"), 0);
  log.Close();
  EXPECT_EQ(ReadAll(path).find("earlier"), std::string::npos);
  ::DeleteFileW(path.c_str());

  const std::wstring long_path(100, L'x');
  SetLogFilePath(long_path.c_str());
  // A 100-character path is kept as its first 63 characters.
  EXPECT_EQ(std::wstring(LogFilePath), std::wstring(63, L'x'));
}

}  // namespace

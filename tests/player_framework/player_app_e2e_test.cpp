// The framework's process shell end to end: test_player (a real player program built on
// PlayerApp) against the library's side of a session over real pipes, under the same
// command line, notes, frame block and FrameLock as the client library uses.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <chrono>
#include <string>
#include <vector>

#include "frame/frame_layout.h"
#include "player_driver.h"

namespace {

using namespace std::chrono_literals;
using kit_test::DriverFrame;
using kit_test::DriverNote;
using kit_test::PlayerDriver;

constexpr DWORD kExitWaitMs = 30000;
constexpr auto kNoteWait = 30s;

class PlayerSession : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(driver_.HasPipes()); }

  void StartPlayer(const std::string& videoinfo, const std::string& initstatus = "{}") {
    ASSERT_TRUE(driver_.StartPlayer(L"test_player.exe", videoinfo, initstatus));
  }

  // The first note of every session announces the FrameLock; the application's start event
  // follows.
  void ExpectStartSequence() {
    DriverNote first;
    ASSERT_TRUE(driver_.NextNote(first, kNoteWait));
    EXPECT_EQ(first.id, NOTE_FRAME_EVENT);
    const std::wstring event_name = ParamWString(first.params, 1);
    EXPECT_EQ(event_name.rfind(L"KALMORA_VX_LORVEX_VIDEO_FM_EVENT_", 0), 0u) << "name";
    EXPECT_EQ(event_name.size(), 33u + 16u);
    EXPECT_FALSE(driver_.WaitForEvent("\"type\":\"start\"", kNoteWait).empty());
  }

  PlayerDriver driver_;
};

TEST_F(PlayerSession, StartEventCarriesDecodedArgumentsAfterTheFrameEvent) {
  StartPlayer("{\"width\":8,\"height\":4,\"name\":\"\xE4\xBD\xA0\"}", "{\"volume\":50}");
  DriverNote first;
  ASSERT_TRUE(driver_.NextNote(first, kNoteWait));
  EXPECT_EQ(first.id, NOTE_FRAME_EVENT);
  const std::string start = driver_.WaitForEvent("\"type\":\"start\"", kNoteWait);
  EXPECT_NE(start.find("\"videoinfo\":{\"width\":8,\"height\":4,\"name\":\"\xE4\xBD\xA0\"}"),
            std::string::npos)
      << start;
  EXPECT_NE(start.find("\"initstatus\":{\"volume\":50}"), std::string::npos) << start;
  driver_.Command("Stop", "");
  EXPECT_EQ(driver_.WaitExit(kExitWaitMs), 0);
}

}  // namespace

// Quellam.exe as a process on its own, with the library's side of the session played by the
// test driver: the notes in their order, the frames in the shared block, the failure status,
// and the process's exit code in each way it ends.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>

#include "call_log_file.h"
#include "ipc/ipc_param.h"
#include "player_driver.h"

namespace {

using namespace std::chrono_literals;
using kit_test::DriverNote;
using kit_test::FennoxCallLog;
using kit_test::PlayerDriver;

constexpr DWORD kExitWaitMs = 20000;

TEST(QuellamProcess, PlaysFramesIntoTheBlockAndStopEndsTheProcessWithZero) {
  FennoxCallLog log;
  PlayerDriver driver;
  ASSERT_TRUE(driver.StartPlayer(
      L"Quellam.exe", "{\"videourl\":\"fennox:clip?frames=8&width=48&height=24&fps=100\"}",
      "{\"volume\":0.75}"));
  ASSERT_FALSE(driver.WaitForEvent("onPlayPrepare", 20s).empty());
  ASSERT_TRUE(driver.WaitForEvent("onPlayCompleted", 20s) == "{\"type\":\"onPlayCompleted\"}");
  ASSERT_EQ(driver.Command("Stop", ""), 0);
  EXPECT_EQ(driver.WaitExit(kExitWaitMs), 0);

  // The frame event first; the block announced before the first frame note.
  const std::vector<int> ids = driver.NoteIds();
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids[0], NOTE_FRAME_EVENT);
  size_t memory = 0, first_frame = 0;
  for (size_t i = ids.size(); i-- > 0;) {
    if (ids[i] == NOTE_FRAME_MEMORY) memory = i;
    if (ids[i] == NOTE_NEW_FRAME) first_frame = i;
  }
  EXPECT_GT(memory, 0u);
  EXPECT_LT(memory, first_frame);

  const auto frames = driver.Frames();
  ASSERT_FALSE(frames.empty());
  unsigned last = 0;
  for (const auto& f : frames) {
    if (!f.copied) continue;
    EXPECT_EQ(f.tag, 10000);
    EXPECT_EQ(f.dim1, 48);
    EXPECT_EQ(f.dim2, 24);
    const unsigned number = f.seq & 0xFFFFFFu;  // the clip's frame number, first pixel
    EXPECT_LT(number, 8u);
    EXPECT_GE(number, last);
    last = number;
  }
  EXPECT_EQ(log.Count("QuellamSetVolume"), 1u);
  EXPECT_EQ(log.Read().back().text.rfind("QuellamClose #", 0), 0u);
}

// Players with nothing to play, and the failure path, each ended the way the library ends them.
TEST(QuellamProcess, IdleOrFailedPlayersStillEndWithZero) {
  struct Case {
    const char* videoinfo;
    bool fails;
  } cases[] = {
      {"{\"url\":\"fennox:clip\"}", false},          // no "videourl"
      {"not json", false},
      {"{\"videourl\":\"fennox:clip?nohandle=1\"}", false},
      {"{\"videourl\":\"fennox:clip?fail=7\"}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.videoinfo);
    PlayerDriver driver;
    ASSERT_TRUE(driver.StartPlayer(L"Quellam.exe", c.videoinfo));
    ASSERT_TRUE(driver.WaitForNote(NOTE_FRAME_EVENT, nullptr, 20s));
    if (c.fails) {
      DriverNote status;
      ASSERT_TRUE(driver.WaitForNote(NOTE_STATUS, &status, 20s));
      EXPECT_EQ(ParamInt32(status.params, 1), -1);
    }
    driver.Command("Pause", "");
    ASSERT_EQ(driver.Command("Stop", ""), 0);
    EXPECT_EQ(driver.WaitExit(kExitWaitMs), 0);
    for (int id : driver.NoteIds()) EXPECT_NE(id, NOTE_EVENT_JSON) << "no event when idle or failed";
  }
}

}  // namespace

// The library end to end under Wine: the test game loads Lorvex64.dll, which starts the
// framework's test player (as "LorvexApp.exe" and "Quellam.exe") and hands back what it
// sends. The test player echoes its start arguments and every command as events.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "game_run.h"

namespace lorvex_test {
namespace {

using Commands = std::vector<std::pair<std::string, std::string>>;

// Every script ends the object; "released" must be the last listener call.
void ExpectReleasedLast(const GameRun& run) {
  const int released = run.Find("released ");
  ASSERT_GE(released, 0) << run.Text();
  EXPECT_EQ(run.lines[released], "released worker") << run.Text();
  // Only the script's own lines may follow: "killed" is logged once the kill has finished,
  // which can be after the library has already reported the player's end.
  for (size_t i = released + 1; i < run.lines.size(); ++i) {
    const std::string& l = run.lines[i];
    EXPECT_TRUE(l.rfind("op ", 0) == 0 || l.rfind("end", 0) == 0 || l.rfind("killed ", 0) == 0)
        << "listener call after OnPlayerReleased: " << l;
  }
}

TEST(LorvexEndToEnd, OperationsSendTheirExactTexts) {
  const GameRun run = RunGame(R"(create
play_live 5 {"cuteid":7}
wait_message "type":"start"
set_volume 0.5
seek 90.5
pause
resume
set_vbr H
refresh
set_loop_count 3
set_volume 1
invoke Custom {"k": [1, 2]}
invoke SetSpeed {"speed":2}
wait_message "name":"SetSpeed"
stop
release
wait_released
)");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  EXPECT_EQ(run.StartMembers("videoinfo"), std::vector<std::string>{R"({"cuteid":7,"file":5})"});
  EXPECT_EQ(run.StartMembers("exe"), std::vector<std::string>{"LorvexApp.exe"});
  const Commands expected = {{"SetVolume", R"({"value": 0.50})"},
                             {"Seek", R"({"value": 90.50})"},
                             {"Pause", ""},
                             {"Resume", ""},
                             {"SetVbr", R"({"vbr":"H"})"},
                             {"Refresh", ""},
                             {"SetLoopCount", R"({"loopCount": 3})"},
                             {"SetVolume", R"({"value": 1.00})"},
                             {"Custom", R"({"k": [1, 2]})"},
                             {"SetSpeed", R"({"speed":2})"}};
  EXPECT_EQ(run.Commands(), expected);
  // Stop by the game: the player ends without a status call.
  EXPECT_TRUE(run.Statuses().empty()) << run.Text();
  ExpectReleasedLast(run);
}

// Each play request travels as the player's "/videoinfo" and picks the program.
TEST(LorvexEndToEnd, PlayRequestsReachTheRightPlayer) {
  const GameRun run = RunGame(R"(create
play_video C:\clips\a "b".mp4
wait_message "type":"start"
stop
play_live_url U|S|K|1|2|H|X|P|3
wait_message "type":"start"
stop
play_live 5 NULL
wait_message "type":"start"
stop
play_live 5 this is no json
wait_message "type":"start"
stop
play_live 5 {"file":1}
wait_message "type":"start"
stop
play_live_url NULL|S|K|1|2|NULL|X|P|-4
wait_message "type":"start"
stop
release
wait_released
)");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  const std::vector<std::string> expected = {
      R"({"videourl":"C:\\clips\\a \"b\".mp4"})",
      R"({"playurl":"U","src":"S","kel":"K","uid":"1","sid":"2","vbrname":"H","platform":"P",)"
      R"("client_type":3,"statLogExtraInfo":"X"})",
      R"({"file":5})",
      R"({"file":5})",
      R"({"file":1,"file":5})",
      R"({"playurl":"","src":"S","kel":"K","uid":"1","sid":"2","vbrname":"","platform":"P",)"
      R"("client_type":-4,"statLogExtraInfo":"X"})"};
  EXPECT_EQ(run.StartMembers("videoinfo"), expected);
  const std::vector<std::string> programs = {"Quellam.exe",   "LorvexApp.exe", "LorvexApp.exe",
                                             "LorvexApp.exe", "LorvexApp.exe", "LorvexApp.exe"};
  EXPECT_EQ(run.StartMembers("exe"), programs);
  EXPECT_TRUE(run.Statuses().empty()) << run.Text();
  ExpectReleasedLast(run);
}

TEST(LorvexEndToEnd, CommandsQueuedBeforeTheConnectionArriveInOrder) {
  // Everything up to the wait is queued before the player can have connected.
  const GameRun run = RunGame(R"(create
invoke BeforePlay 0
play_live 0 {}
set_volume 0.25
seek 3
invoke First 1
invoke Second 2
wait_message "name":"Second"
invoke Third 3
wait_message "name":"Third"
stop
release
wait_released
)");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  const Commands expected = {{"SetVolume", R"({"value": 0.25})"},
                             {"Seek", R"({"value": 3.00})"},
                             {"First", "1"},
                             {"Second", "2"},
                             {"Third", "3"}};
  // The command before any play had no player to go to.
  EXPECT_EQ(run.Commands(), expected);
}

TEST(LorvexEndToEnd, InitStatusReachesTheNextPlayerUntilAStop) {
  const GameRun run = RunGame(R"(create
invoke SetInitStatus {"volume": 0.5}
play_video first
wait_message "type":"start"
kill_player
wait_status -2
play_video second
wait_message "type":"start"
stop
play_video third
wait_message "type":"start"
invoke SetInitStatus {"volume":1}
invoke Ping x
wait_message "name":"Ping"
stop
release
wait_released
)");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  // A player's death keeps the initial state; a Stop resets it; it is never a command.
  const std::vector<std::string> expected = {R"({"volume":0.5})", R"({"volume":0.5})", "{}"};
  EXPECT_EQ(run.StartMembers("initstatus"), expected);
  const Commands commands = {{"Ping", "x"}};
  EXPECT_EQ(run.Commands(), commands);
  EXPECT_EQ(run.Statuses(), std::vector<int>{-2});
}

TEST(LorvexEndToEnd, ASecondPlayWhileOneIsCurrentIsIgnored) {
  const GameRun run = RunGame(R"(create
play_live 0 {"tag":1}
play_video other
play_live 0 {"tag":2}
wait_message "type":"start"
play_live 0 {"tag":3}
invoke Ping x
wait_message "name":"Ping"
stop
release
wait_released
)");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  EXPECT_EQ(run.StartMembers("videoinfo"), std::vector<std::string>{R"({"tag":1,"file":0})"});
}

TEST(LorvexEndToEnd, StopThenPlayStartsAFreshPlayerWithoutOldFrames) {
  // The first player would go on for 10 s; the second has other dimensions, so a frame of
  // the first after the switch would show.
  const GameRun run = RunGame(R"(create
play_live 0 {"width":64,"height":48,"frames":1000,"fps":100}
wait_frames 5
stop
play_live 0 {"width":32,"height":16,"frames":20,"fps":100}
wait_message "type":"frames_done"
stop
release
wait_released
)");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  const std::vector<Frame> frames = run.Frames();
  size_t first_new = frames.size();
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_TRUE(frames[i].bytes_ok) << "frame " << i;
    if (frames[i].dim1 == 32 && first_new == frames.size()) first_new = i;
  }
  ASSERT_LT(first_new, frames.size()) << run.Text();
  unsigned last_seq = 0;
  for (size_t i = first_new; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].dim1, 32) << "old frame after the new player's first, at " << i;
    EXPECT_EQ(frames[i].dim2, 16);
    EXPECT_GE(frames[i].seq, last_seq);
    last_seq = frames[i].seq;
  }
  EXPECT_EQ(run.StartMembers("exe").size(), 2u);
  EXPECT_TRUE(run.Statuses().empty()) << run.Text();
}

TEST(LorvexEndToEnd, FramesArriveWithTheirSizeAndBytes) {
  const GameRun run = RunGame(R"(create
play_live 0 {"width":1280,"height":720,"frames":8,"fps":30}
wait_message "type":"frames_done"
stop
play_live 0 {"width":3840,"height":2160,"frames":3,"fps":10}
wait_message "type":"frames_done"
stop
release
wait_released
)");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  const std::vector<Frame> frames = run.Frames();
  int hd = 0, uhd = 0;
  unsigned last_seq = 0;
  for (const Frame& f : frames) {
    EXPECT_TRUE(f.bytes_ok);
    if (f.dim1 == 1280) {
      EXPECT_EQ(f.dim2, 720);
      EXPECT_GE(f.seq, last_seq);  // a frame the player skipped repeats the last one
      last_seq = f.seq;
      ++hd;
    } else {
      EXPECT_EQ(f.dim1, 3840);
      EXPECT_EQ(f.dim2, 2160);
      ++uhd;
    }
  }
  EXPECT_GE(hd, 1) << run.Text();
  EXPECT_GE(uhd, 1) << run.Text();
}

TEST(LorvexEndToEnd, AReportedStatusStopsThePlayer) {
  // Nobody but the library stops this player: the object can only end after it has.
  const GameRun run = RunGame(R"(create
play_live 0 {"fail":1}
wait_status -1
wait_players 0
release
wait_released
)");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  EXPECT_EQ(run.Statuses(), std::vector<int>{-1});
  ExpectReleasedLast(run);
}

TEST(LorvexEndToEnd, APlayerThatGoesAwayGivesMinusTwo) {
  const GameRun run = RunGame(R"(create
play_live 0 {}
wait_message "type":"start"
kill_player
wait_status -2
play_live 0 {}
wait_message "type":"start"
invoke Stop
wait_status -2
release
wait_released
)");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  // A killed player, then one that quit on a forwarded "Stop": both were current.
  EXPECT_EQ(run.Statuses(), (std::vector<int>{-2, -2}));
  EXPECT_EQ(run.StartMembers("exe").size(), 2u);
  ExpectReleasedLast(run);
}

TEST(LorvexEndToEnd, ReleaseWithoutStopKeepsDeliveringUntilThePlayerEnds) {
  const GameRun run = RunGame(R"(create
play_live 0 {"frames":1000,"fps":50}
wait_message "type":"start"
release
wait_frames 10
kill_player
wait_status -2
wait_released
)");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  const int release = run.Find("op release");
  const int frame_after = run.Find("frame ", release);
  EXPECT_GT(frame_after, release) << run.Text();
  ExpectReleasedLast(run);
}

// A game whose OnVideoFrame takes 80 ms at 25 frames a second, for 30 s: frame notes must
// not pile up ahead of Stop, so the player is told at once and is gone within 3 s.
TEST(LorvexEndToEnd, ASlowGameStillStopsThePlayerAtOnce) {
  const GameRun run = RunGame(R"(create
frame_delay 80
play_live 0 {"frames":100000,"fps":25}
wait_frames 5
sleep 30000
stop
wait_players_within 0 3000
release
wait_released
)");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  const int stop = run.Find("op stop");
  ASSERT_GE(stop, 0);
  int after_stop = 0;
  for (size_t i = stop; i < run.lines.size(); ++i) after_stop += run.lines[i].rfind("frame ", 0) == 0;
  // The one being copied when Stop came, and at most one note waiting behind it.
  EXPECT_LE(after_stop, 2) << run.Text();
  EXPECT_TRUE(run.Statuses().empty()) << run.Text();
  ExpectReleasedLast(run);
}

TEST(LorvexEndToEnd, ReleaseWithNothingPlayedEndsTheObject) {
  const GameRun run = RunGame("create\nstop\ninvoke Ping x\nrelease\nwait_released\n");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  EXPECT_EQ(run.Find("message "), -1);
  EXPECT_EQ(run.Find("status "), -1);
  ExpectReleasedLast(run);
}

TEST(LorvexEndToEnd, NoListenerStillPlaysAndStops) {
  const GameRun run = RunGame(R"(create_null
play_live 0 {"frames":1000,"fps":50}
wait_players 1
stop
wait_players 0
release
sleep 200
)");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  EXPECT_EQ(run.Find("message "), -1);
  EXPECT_EQ(run.Find("frame "), -1);
  EXPECT_EQ(run.Find("released"), -1);
}

}  // namespace
}  // namespace lorvex_test

namespace lorvex_test {
namespace {

// A player that writes frame headers no decoder would give, and notes with params of the
// wrong type.
TEST(LorvexFailures, OnlyFramesOfPositiveSizeReachTheGame) {
  const GameRun run = RunGame(R"(create
play_live 0 {"mode":"notes","dims":[[-2,-3],[0,5],[5,0],[-4,4],[5000,5000],[16,8],[-16,-8]]}
wait_message "type":"done"
wait_status 0
wait_players 0
release
wait_released
)",
                              L"lorvex_rogue");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  int good = 0;
  for (const Frame& f : run.Frames()) {
    EXPECT_EQ(f.dim1, 16) << run.Text();
    EXPECT_EQ(f.dim2, 8);
    EXPECT_TRUE(f.bytes_ok);
    ++good;
  }
  EXPECT_GE(good, 1) << run.Text();
  // An event without its text arrives empty; a status without its number arrives as 0, and
  // the library then stops that player (no -2 follows).
  const std::vector<std::string> messages = run.Messages();
  ASSERT_EQ(messages.size(), 2u) << run.Text();
  EXPECT_EQ(messages[0], "");
  EXPECT_EQ(run.Statuses(), std::vector<int>{0});
  ExpectReleasedLast(run);
}

// A player whose first write holds the frame lock past the library's wait at the block's note
// (a fresh block's pages copied on a slow or loaded machine): the block is opened with the
// next frame instead, and the session shows its frames.
TEST(LorvexFailures, ABlockAnnouncedUnderALongHeldLockStillShowsFrames) {
  const GameRun run = RunGame(R"(create
play_live 0 {"mode":"notes","hold_ms":2500,"pause_ms":100,"dims":[[16,8],[16,8],[16,8]]}
wait_message "type":"done"
wait_status 0
wait_players 0
release
wait_released
)",
                              L"lorvex_rogue");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  const std::vector<Frame> frames = run.Frames();
  EXPECT_GE(frames.size(), 1u) << run.Text();
  for (const Frame& f : frames) {
    EXPECT_EQ(f.dim1, 16);
    EXPECT_TRUE(f.bytes_ok);
  }
}

// A player that sends an endless frame, then one that sends a message of 1.5 million params:
// each ends its own session as a player that goes away does; the game lives and plays on. The
// last player sends three frames: a frame whose lock is busy when the game's worker comes to
// it is left for the next one, and on a loaded machine that can be any single frame.
TEST(LorvexFailures, APlayerPastTheMessageBoundsEndsOnlyItsSession) {
  const GameRun run = RunGame(R"(create
play_live 0 {"mode":"flood"}
wait_status -2
wait_players 0
play_live 0 {"mode":"params"}
wait_status -2
wait_players 0
play_live 0 {"mode":"notes","pause_ms":50,"dims":[[16,8],[16,8],[16,8]]}
wait_message "type":"done"
wait_status 0
wait_players 0
release
wait_released
)",
                              L"lorvex_rogue");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  EXPECT_EQ(run.Statuses(), (std::vector<int>{-2, -2, 0})) << run.Text();
  EXPECT_GE(run.Frames().size(), 1u) << run.Text();
  ExpectReleasedLast(run);
}

TEST(LorvexFailures, APlayerThatNeverConnectsEndsItsSession) {
  // No "Quellam.exe" in this folder; the live player there can end before it connects.
  const GameRun run = RunGame(R"(create
play_video missing.mp4
wait_status -2
play_live 0 {"mode":"exit"}
wait_status -2
play_live 0 {"mode":"exit"}
stop
release
wait_released
)",
                              L"lorvex_rogue");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  // A session stopped before its player's end gives no status, and the object still ends.
  EXPECT_EQ(run.Statuses(), (std::vector<int>{-2, -2})) << run.Text();
  ExpectReleasedLast(run);
}

}  // namespace
}  // namespace lorvex_test

// QuellamApp in the test process, without a library at the other end: its commands and
// posted messages are driven directly and Fennox's call log shows what reached the video
// library. (The end-to-end tests run the real program through the client library.)
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "call_log_file.h"
#include "base/base64.h"
#include "quellam_app.h"
#include "video_events.h"

namespace {

using namespace std::chrono_literals;
using kit_test::FennoxCallLog;

// Standard base64 with '=' padding: each 3 bytes become 4 characters, and a 1- or 2-byte tail
// becomes 2 or 3 characters padded to 4, so "ab" (0x61 0x62) gives "YWI=".
std::wstring B64(const std::string& text) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::wstring out;
  size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(text[i]) << 16) |
                 (static_cast<unsigned char>(text[i + 1]) << 8) |
                 static_cast<unsigned char>(text[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i < text.size()) {
    unsigned v = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) v |= static_cast<unsigned char>(text[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < text.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The base64 JSON play request that StartWith takes, with the url under "videourl".
std::wstring VideoInfo(const std::string& url) { return B64("{\"videourl\":\"" + url + "\"}"); }

// Runs the test thread's messages (the app window's posted WM_PLAY_*) until done() or the
// limit; WM_QUIT from "Stop" is swallowed here.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    // done() is checked only after the queue is drained, so messages the app posted are handled
    // before the condition is judged.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}
void PumpFor(std::chrono::milliseconds span) {
  // done() never holds, so this pumps for the whole span.
  PumpUntil([] { return false; }, span);
}

class QuellamAppTest : public ::testing::Test {
 protected:
  // Shared by every call of a test; tests that need each case's calls from index 0 make a local
  // log instead.
  FennoxCallLog log_;
};

// Only an onPlayPrepare whose code is a nonzero integer fails; a missing, string or fractional
// code counts as prepared, and every other input, even non-JSON or empty text, is forwarded.
TEST(QuellamEvents, EventsAreSortedByTypeAndCode) {
  struct Case {
    const char* json;
    VideoEventAction action;
  } cases[] = {
      {"{\"type\":\"onPlayPrepare\",\"code\":0}", VideoEventAction::kPreparedForward},
      {"{\"type\":\"onPlayPrepare\"}", VideoEventAction::kPreparedForward},
      {"{\"type\":\"onPlayPrepare\",\"code\":\"3\"}", VideoEventAction::kPreparedForward},
      {"{\"type\":\"onPlayPrepare\",\"code\":0.5}", VideoEventAction::kPreparedForward},
      {"{\"type\":\"onPlayPrepare\",\"code\":3}", VideoEventAction::kFailed},
      {"{\"type\":\"onPlayPrepare\",\"code\":-1}", VideoEventAction::kFailed},
      {"{\"type\":\"onPlayCompleted\"}", VideoEventAction::kCompleted},
      {"{\"type\":\"onPlayProgress\",\"frame\":3}", VideoEventAction::kForward},
      {"{\"code\":3}", VideoEventAction::kForward},
      {"[1,2]", VideoEventAction::kForward},
      {"fennox: buffer filled", VideoEventAction::kForward},
      {"", VideoEventAction::kForward},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(ClassifyVideoEvent(c.json), c.action);
  }
}

// Without an open video the commands only update what later opens will use.
TEST_F(QuellamAppTest, CommandsWithoutAVideoOnlyStoreValues) {
  QuellamApp app;
  // Empty play request and init status, so nothing is opened.
  app.StartWith(L"", L"");
  EXPECT_FALSE(app.HasVideo());

  // Each step gives the values expected after its command; they carry over from step to step.
  struct Step {
    const char* cmd;
    const char* data;
    float volume, speed;
    int loops;
  } steps[] = {
      {"SetVolume", "{\"value\": 0.40}", 0.4f, 1.0f, 1},
      {"SetVolume", "", 0.4f, 1.0f, 1},       // not JSON: nothing
      {"SetVolume", "{}", 0.0f, 1.0f, 1},     // no value: mute
      {"Seek", "{\"value\": 30.00}", 0.0f, 1.0f, 1},
      {"Pause", "", 0.0f, 1.0f, 1},
      {"Resume", "", 0.0f, 1.0f, 1},
      {"SetSpeed", "{\"speed\": 2}", 0.0f, 2.0f, 1},
      {"SetSpeed", "fast", 0.0f, 0.0f, 1},    // not JSON: 0
      {"SetLoopCount", "{\"loopCount\": 3}", 0.0f, 0.0f, 3},
      {"SetLoopCount", "{\"loopCount\": \"4\"}", 0.0f, 0.0f, 1},
      {"SetLoopCount", "{\"loopCount\": -2}", 0.0f, 0.0f, -2},
      {"SetLoopCount", "many", 0.0f, 0.0f, 1},
      {"setvolume", "{\"value\": 0.9}", 0.0f, 0.0f, 1},  // names are exact
      {"SetVbr", "{\"vbr\":\"hd\"}", 0.0f, 0.0f, 1},
  };
  // Non-JSON leaves the volume as it was but sets the speed to 0; a loopCount that is not a number
  // sets 1, while -2 is kept.
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.cmd) + " " + s.data);
    app.OnCommand(s.cmd, s.data);
    EXPECT_FLOAT_EQ(app.Volume(), s.volume);
    EXPECT_FLOAT_EQ(app.Speed(), s.speed);
    EXPECT_EQ(app.LoopCount(), s.loops);
  }
  // Only the log callback registration reached the library: no open and no per-video call.
  EXPECT_EQ(log_.Texts(), std::vector<std::string>{"QuellamSetWriteLogCallback set"});
}

TEST_F(QuellamAppTest, StartOpensPlaysAndAppliesVolumeThenSpeedWhenReady) {
  struct Case {
    std::string initstatus;
    const char* volume;
  } cases[] = {
      {"{\"volume\":0.25}", "0.250"},
      {"{\"volume\":\"loud\"}", "1.000"},
      {"not json", "1.000"},
      {"", "1.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.initstatus);
    // A fresh log per case, so the seven calls below start at index 0.
    FennoxCallLog log;
    QuellamApp app;
    app.StartWith(VideoInfo("fennox:clip?frames=1000&width=8&height=8"),
                  c.initstatus.empty() ? L"" : B64(c.initstatus));
    EXPECT_EQ(app.Url(), "fennox:clip?frames=1000&width=8&height=8");
    // Not ready yet (nothing pumped): the speed waits for WM_PLAY_PREPARED.
    app.OnCommand("SetSpeed", "{\"speed\": 2}");
    ASSERT_TRUE(PumpUntil([&] { return app.Prepared(); }));
    app.OnCommand("SetSpeed", "{\"speed\": 0.5}");  // ready: at once
    app.OnCommand("Stop", "");

    std::vector<std::string> calls = log.Texts();
    // Callback, open, play, initial volume, deferred speed 2, immediate speed 0.5, close.
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[0], "QuellamSetWriteLogCallback set");
    // The expectation is built from calls[1]'s own tail, so only the fixed text up to "-> " is
    // checked; the id is whatever the open returned.
    EXPECT_EQ(calls[1], "QuellamOpen url=fennox:clip?frames=1000&width=8&height=8 mode=0 -> " +
                            calls[1].substr(calls[1].rfind('#')));
    const std::string id = calls[1].substr(calls[1].rfind('#'));
    EXPECT_EQ(calls[2], "QuellamPlay " + id);
    EXPECT_EQ(calls[3], "QuellamSetVolume " + id + " " + c.volume);
    EXPECT_EQ(calls[4], "QuellamSetPlaySpeed " + id + " 2.000");
    EXPECT_EQ(calls[5], "QuellamSetPlaySpeed " + id + " 0.500");
    EXPECT_EQ(calls[6], "QuellamClose " + id);
    // Every call on this (the main) thread.
    for (const auto& call : log.Read()) EXPECT_EQ(call.thread, log.Read()[0].thread);
  }
}

TEST_F(QuellamAppTest, CommandsReachTheOpenVideo) {
  QuellamApp app;
  // Nothing is pumped in this test, so the video never becomes ready and no SetPlaySpeed appears.
  app.StartWith(VideoInfo("fennox:clip?frames=100000&width=8&height=8"), L"");
  app.OnCommand("SetVolume", "{\"value\": 0.50}");
  // Empty data makes no call, while "{}" below sets volume 0, and "{}" for Seek seeks to 0.
  app.OnCommand("SetVolume", "");
  app.OnCommand("SetVolume", "{}");
  app.OnCommand("Seek", "{\"value\": 30.00}");
  app.OnCommand("Seek", "{}");
  // Non-JSON Seek data makes no call.
  app.OnCommand("Seek", "x");
  app.OnCommand("Pause", "");
  app.OnCommand("Resume", "");
  // The loop count is stored only; it does not reach the library.
  app.OnCommand("SetLoopCount", "{\"loopCount\": 2}");
  app.OnCommand("Stop", "");
  app.OnCommand("Pause", "");  // after Stop: no video any more

  std::vector<std::string> calls = log_.Texts();
  // at(1) stops the test with an exception if there are fewer than two calls.
  const std::string id = calls.at(1).substr(calls[1].rfind('#'));
  std::vector<std::string> expect = {
      "QuellamSetWriteLogCallback set",
      calls[1],
      "QuellamPlay " + id,
      "QuellamSetVolume " + id + " 1.000",
      "QuellamSetVolume " + id + " 0.500",
      "QuellamSetVolume " + id + " 0.000",
      "QuellamSeek " + id + " 30.000",
      "QuellamSeek " + id + " 0.000",
      "QuellamPause " + id,
      "QuellamResume " + id,
      "QuellamClose " + id,
  };
  EXPECT_EQ(calls, expect);
}

TEST_F(QuellamAppTest, LoopCountReplaysTheVideoWithVolumeAndSpeedEachTime) {
  QuellamApp app;
  // Three frames at 200 fps make each play short, so all three plays end quickly.
  app.StartWith(VideoInfo("fennox:clip?frames=3&width=8&height=8&fps=200"),
                B64("{\"volume\":0.3}"));
  app.OnCommand("SetLoopCount", "{\"loopCount\": 3}");
  app.OnCommand("SetSpeed", "{\"speed\": 2}");
  // The count falls to 1 for the last play; waiting for Prepared as well means that play has got
  // its volume and speed.
  ASSERT_TRUE(PumpUntil([&] { return app.LoopCount() == 1 && app.Prepared(); }));
  PumpFor(300ms);  // the last play ends; no further reopen may follow
  app.OnCommand("Stop", "");

  std::vector<std::string> calls = log_.Texts();
  std::vector<std::string> opens;
  // Starts at 1 to skip the callback registration line.
  size_t i = 1;
  for (int play = 0; play < 3; ++play) {
    SCOPED_TRACE(play);
    ASSERT_LT(i + 3, calls.size());
    EXPECT_TRUE(calls[i].rfind("QuellamOpen url=fennox:clip?frames=3&", 0) == 0) << calls[i];
    const std::string id = calls[i].substr(calls[i].rfind('#'));
    EXPECT_EQ(calls[i + 1], "QuellamPlay " + id);
    EXPECT_EQ(calls[i + 2], "QuellamSetVolume " + id + " 0.300");
    EXPECT_EQ(calls[i + 3], "QuellamSetPlaySpeed " + id + " 2.000");
    EXPECT_EQ(calls[i + 4], "QuellamClose " + id);
    opens.push_back(id);
    // Five calls per play; the first two closes come from replays and the last from Stop.
    i += 5;
  }
  EXPECT_EQ(i, calls.size());
  // Each reopen yields a new id.
  EXPECT_NE(opens[0], opens[1]);
  EXPECT_NE(opens[1], opens[2]);
}

// Fennox may call back while QuellamClose runs, so a completion or a ready report can still
// be queued once "Stop" has closed the video. Neither may touch the closed video, and a
// completion with plays left must not open it again.
TEST_F(QuellamAppTest, ReportsQueuedAfterStopAreIgnored) {
  QuellamApp app;
  app.StartWith(VideoInfo("fennox:clip?frames=100000&width=8&height=8"), L"");
  // Plays remain, so a late completion would reopen if it were not ignored.
  app.OnCommand("SetLoopCount", "{\"loopCount\": 3}");
  ASSERT_TRUE(PumpUntil([&] { return app.Prepared(); }));
  app.OnCommand("Stop", "");
  ::PostMessageW(app.Window(), WM_PLAY_COMPLETED, 0, 0);
  ::PostMessageW(app.Window(), WM_PLAY_PREPARED, 0, 0);
  // Lets both posted reports be handled.
  PumpFor(100ms);

  EXPECT_FALSE(app.HasVideo());
  EXPECT_EQ(log_.Count("QuellamOpen"), 1u);
  // The one speed call is the one from the real ready report before Stop.
  EXPECT_EQ(log_.Count("QuellamSetPlaySpeed"), 1u);
  EXPECT_TRUE(log_.Read().back().StartsWith("QuellamClose"));
}

TEST_F(QuellamAppTest, FailedOrRefusedOpensLeaveNothingToCall) {
  {
    // fail=3 makes the ready report carry code 3, which is classified as a failure.
    QuellamApp app;  // the open reports code 3: never ready
    app.StartWith(VideoInfo("fennox:clip?fail=3"), L"");
    PumpFor(200ms);
    EXPECT_FALSE(app.Prepared());
    app.OnCommand("Stop", "");
  }
  // log_ lives across the block, so this covers the failed app's Stop too.
  EXPECT_EQ(log_.Count("QuellamSetPlaySpeed"), 0u);
  {
    FennoxCallLog log;
    QuellamApp app;  // no handle at all
    app.StartWith(VideoInfo("fennox:clip?nohandle=1"), L"");
    app.OnCommand("Pause", "");
    app.OnCommand("SetVolume", "{\"value\": 0.5}");
    app.OnCommand("Stop", "");
    // The open returned #0, and Pause, SetVolume and Stop then make no call.
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                               "QuellamSetWriteLogCallback set",
                               "QuellamOpen url=fennox:clip?nohandle=1 mode=0 -> #0"}));
  }
  {
    FennoxCallLog log;
    QuellamApp app;  // a play request that is not base64 JSON, or has no "videourl"
    // Neither request yields a url: the first is not base64 JSON, the second lacks "videourl".
    app.StartWith(L"!!!!", L"");
    app.StartWith(B64("{\"url\":\"fennox:clip\"}"), L"");
    EXPECT_EQ(log.Count("QuellamOpen"), 0u);
  }
}

TEST_F(QuellamAppTest, SetPriorityClassTakesOnlyNamesFromTheTable) {
  // Built before any command, so the names can be looked up.
  BuildPriorityClassTable();
  QuellamApp app;
  app.OnCommand("SetPriorityClass", "{\"priority\":\"BELOW_NORMAL_PRIORITY_CLASS\"}");
  EXPECT_EQ(::GetPriorityClass(::GetCurrentProcess()), 0x4000u);
  // Lowercase, unknown names and non-JSON data all leave the priority unchanged.
  app.OnCommand("SetPriorityClass", "{\"priority\":\"below_normal_priority_class\"}");
  app.OnCommand("SetPriorityClass", "{\"priority\":\"HIGHEST\"}");
  app.OnCommand("SetPriorityClass", "NORMAL_PRIORITY_CLASS");
  EXPECT_EQ(::GetPriorityClass(::GetCurrentProcess()), 0x4000u);
  // Ends on the normal class, so the test process does not keep the lowered priority.
  app.OnCommand("SetPriorityClass", "{\"priority\":\"NORMAL_PRIORITY_CLASS\"}");
  EXPECT_EQ(::GetPriorityClass(::GetCurrentProcess()), 0x20u);
}

}  // namespace

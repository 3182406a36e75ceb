// The real Quellam.exe end to end: the test game loads Lorvex64.dll from a game folder, calls
// PlayVideo and steers the player, which plays through the stand-in Fennox.dll beside it.
// What the game's listener received comes back from the game's log; what reached the video
// library comes from Fennox's call log, which every process of the run inherits.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "call_log_file.h"
#include "child_process.h"
#include "game_run.h"
#include "png_writer.h"

namespace {

using kit_test::FennoxCallLog;
using lorvex_test::GameRun;

constexpr wchar_t kGameFolder[] = L"quellam_e2e";

GameRun Play(const std::string& script) { return lorvex_test::RunGame(script, kGameFolder); }

// The fake's frames carry their number in the first pixel's blue, green and red bytes.
unsigned ClipFrameNumber(unsigned seq) { return seq & 0xFFFFFFu; }

// "#N" of the n-th open in the log.
std::vector<std::string> OpenIds(const std::vector<std::string>& calls) {
  std::vector<std::string> ids;
  for (const auto& c : calls) {
    if (c.rfind("QuellamOpen ", 0) == 0) ids.push_back(c.substr(c.rfind('#')));
  }
  return ids;
}

size_t CountPrefix(const std::vector<std::string>& texts, const std::string& prefix) {
  size_t n = 0;
  for (const auto& t : texts) n += t.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

TEST(QuellamEndToEnd, PlaysAClipIntoTheGameWithItsEvents) {
  FennoxCallLog log;
  const std::string url = "fennox:clip?frames=20&width=64&height=48&fps=50&extra=5&nonjson=1";
  GameRun run = Play("create\nplay_video " + url +
                     "\nwait_message onPlayCompleted\nstop\nwait_players 0\nrelease\n"
                     "wait_released\n");
  ASSERT_EQ(run.exit_code, 0) << run.Text();

  // Frames of the clip's size, in order. The library copies whatever the block holds when it
  // gets to a frame note, so a frame may be skipped or seen twice, never go backwards.
  auto frames = run.Frames();
  ASSERT_FALSE(frames.empty()) << run.Text();
  unsigned last = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].dim1, 64);
    EXPECT_EQ(frames[i].dim2, 48);
    const unsigned number = ClipFrameNumber(frames[i].seq);
    EXPECT_LT(number, 20u);
    if (i > 0) {
      EXPECT_GE(number, last);
    }
    last = number;
  }

  // Every event as Fennox sent it, the completion made by Quellam, nothing else.
  const std::vector<std::string> messages = run.Messages();
  const std::vector<std::string> expect = {
      "{\"type\":\"onPlayPrepare\",\"code\":0}",
      "fennox: buffer filled, playing",
      "{\"type\":\"onPlayProgress\",\"frame\":4,\"position\":0.100,\"duration\":0.400}",
      "{\"type\":\"onPlayProgress\",\"frame\":9,\"position\":0.200,\"duration\":0.400}",
      "{\"type\":\"onPlayProgress\",\"frame\":14,\"position\":0.300,\"duration\":0.400}",
      "{\"type\":\"onPlayProgress\",\"frame\":19,\"position\":0.400,\"duration\":0.400}",
      "{\"type\":\"onPlayCompleted\"}",
  };
  EXPECT_EQ(messages, expect) << run.Text();
  EXPECT_TRUE(run.Statuses().empty());

  const std::vector<std::string> calls = log.Texts();
  ASSERT_EQ(OpenIds(calls).size(), 1u) << testing::PrintToString(calls);
  const std::string id = OpenIds(calls)[0];
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "QuellamSetWriteLogCallback set",
                       "QuellamOpen url=" + url + " mode=0 -> " + id,
                       "QuellamPlay " + id,
                       "QuellamSetVolume " + id + " 1.000",
                       "QuellamSetPlaySpeed " + id + " 1.000",
                       "QuellamClose " + id,
                   }));
  // All from one thread: Quellam's main thread.
  for (const auto& c : log.Read()) EXPECT_EQ(c.thread, log.Read()[0].thread);
}

TEST(QuellamEndToEnd, EachCommandMakesItsCall) {
  FennoxCallLog log;
  // The folder the live player would have made, so Quellam's trace log opens too.
  wchar_t appdata[MAX_PATH];
  ASSERT_TRUE(::GetEnvironmentVariableW(L"APPDATA", appdata, MAX_PATH) > 0);
  const std::wstring logs = std::wstring(appdata) + L"\\VX\\logs";
  ::CreateDirectoryW((std::wstring(appdata) + L"\\VX").c_str(), nullptr);
  ::CreateDirectoryW(logs.c_str(), nullptr);
  // A key the clip ignores, so this run's lines can be told apart in the shared trace log.
  const std::string tag = "run" + std::to_string(::GetCurrentProcessId()) + "x" +
                          std::to_string(::GetTickCount());
  const std::string url = "fennox:clip?frames=100000&width=32&height=32&fps=30&tag=" + tag;

  GameRun run = Play(
      "create\n"
      "invoke SetInitStatus {\"volume\": 0.5}\n"
      "play_video " + url + "\n"
      "wait_message onPlayPrepare\n"
      "set_volume 0.25\n"
      "seek 30\n"
      "pause\n"
      "resume\n"
      "invoke SetSpeed {\"speed\": 2}\n"
      "invoke SetPriorityClass {\"priority\":\"BELOW_NORMAL_PRIORITY_CLASS\"}\n"
      "invoke SetLoopCount {\"loopCount\": 2}\n"
      "wait_frames 3\n"
      "stop\n"
      "wait_players 0\n"
      "release\n"
      "wait_released\n");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  for (const auto& f : run.Frames()) {
    EXPECT_EQ(f.dim1, 32);
    EXPECT_EQ(f.dim2, 32);
  }

  const std::vector<std::string> calls = log.Texts();
  ASSERT_EQ(OpenIds(calls).size(), 1u) << testing::PrintToString(calls);
  const std::string id = OpenIds(calls)[0];
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "QuellamSetWriteLogCallback set",
                       "QuellamOpen url=" + url + " mode=0 -> " + id,
                       "QuellamPlay " + id,
                       "QuellamSetVolume " + id + " 0.500",     // initial state
                       "QuellamSetPlaySpeed " + id + " 1.000",  // ready
                       "QuellamSetVolume " + id + " 0.250",
                       "QuellamSeek " + id + " 30.000",
                       "QuellamPause " + id,
                       "QuellamResume " + id,
                       "QuellamSetPlaySpeed " + id + " 2.000",
                       "QuellamClose " + id,  // Stop
                   }));

  // The player's own log: its version, Fennox's lines and the priority change, all under the
  // process id of the player that opened this run's clip.
  std::ifstream in((logs + L"\\playersdk\\Quellam.log").c_str(), std::ios::binary);
  ASSERT_TRUE(in.good());
  std::vector<std::string> lines;
  std::string line, pid;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (line.find("fennox: open ") != std::string::npos && line.find(tag) != std::string::npos) {
      const size_t open = line.find("] [");
      pid = line.substr(open + 2, line.find(']', open + 2) - open - 1);
    }
  }
  ASSERT_FALSE(pid.empty()) << "no Fennox line of this run in the trace log";
  std::vector<std::string> mine;
  for (const auto& l : lines) {
    const size_t at = l.find("] " + pid + " ");
    if (at != std::string::npos) mine.push_back(l.substr(at + 2 + pid.size() + 1));
  }
  auto has = [&](const std::string& text) {
    for (const auto& m : mine) {
      if (m == text) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("Version: 10001")) << testing::PrintToString(mine);
  EXPECT_TRUE(has("SetPriorityClass: priority = 00004000, ret = 1"))
      << testing::PrintToString(mine);
  EXPECT_TRUE(has("Invoke: cmd = Seek, data = {\"value\": 30.00}"))
      << testing::PrintToString(mine);
}

TEST(QuellamEndToEnd, LoopCountReplaysAndCompletesOnce) {
  FennoxCallLog log;
  const std::string url = "fennox:clip?frames=10&width=16&height=16&fps=20";
  GameRun run = Play("create\nplay_video " + url +
                     "\nset_loop_count 3\nwait_message onPlayCompleted\nsleep 200\nstop\n"
                     "wait_players 0\nrelease\nwait_released\n");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  EXPECT_EQ(run.Events("onPlayPrepare").size(), 3u) << run.Text();
  EXPECT_EQ(run.Events("onPlayCompleted").size(), 1u) << run.Text();
  // The completion comes after the third play's frames.
  const int completed = run.Find("message {\"type\":\"onPlayCompleted\"}");
  int third_prepare = -1;
  for (int i = 0, seen = 0; i < static_cast<int>(run.lines.size()); ++i) {
    if (run.lines[i].rfind("message {\"type\":\"onPlayPrepare\"", 0) == 0 && ++seen == 3) {
      third_prepare = i;
    }
  }
  EXPECT_LT(third_prepare, completed);

  const std::vector<std::string> calls = log.Texts();
  const std::vector<std::string> ids = OpenIds(calls);
  ASSERT_EQ(ids.size(), 3u) << testing::PrintToString(calls);
  std::vector<std::string> expect = {"QuellamSetWriteLogCallback set"};
  for (const auto& id : ids) {
    expect.push_back("QuellamOpen url=" + url + " mode=0 -> " + id);
    expect.push_back("QuellamPlay " + id);
    expect.push_back("QuellamSetVolume " + id + " 1.000");
    expect.push_back("QuellamSetPlaySpeed " + id + " 1.000");
    expect.push_back("QuellamClose " + id);  // replay, replay, Stop
  }
  EXPECT_EQ(calls, expect);
}

TEST(QuellamEndToEnd, AFailedOpenBecomesStatusMinusOneAndTheLibraryStopsThePlayer) {
  FennoxCallLog log;
  GameRun run = Play("create\nplay_video fennox:clip?fail=3\nwait_status -1\nwait_players 0\n"
                     "release\nwait_released\n");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  EXPECT_EQ(run.Statuses(), std::vector<int>{-1});
  EXPECT_TRUE(run.Messages().empty()) << run.Text();
  EXPECT_TRUE(run.Frames().empty());
  const std::vector<std::string> calls = log.Texts();
  ASSERT_EQ(calls.size(), 5u) << testing::PrintToString(calls);
  EXPECT_EQ(CountPrefix(calls, "QuellamSetPlaySpeed"), 0u);
  EXPECT_TRUE(calls.back().rfind("QuellamClose #", 0) == 0) << calls.back();
}

// Nothing to play: the player idles, calls nothing, and "Stop" still ends it.
TEST(QuellamEndToEnd, WithoutAPlayableHandleCommandsCallNothing) {
  struct Case {
    const char* url;
    std::vector<std::string> calls;
  } cases[] = {
      {"", {"QuellamSetWriteLogCallback set"}},
      {"fennox:clip?nohandle=1",
       {"QuellamSetWriteLogCallback set", "QuellamOpen url=fennox:clip?nohandle=1 mode=0 -> #0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    FennoxCallLog log;
    GameRun run = Play(std::string("create\nplay_video ") + c.url +
                       "\nwait_players 1\npause\nset_volume 0.5\nseek 3\nresume\nsleep 300\n"
                       "stop\nwait_players 0\nrelease\nwait_released\n");
    ASSERT_EQ(run.exit_code, 0) << run.Text();
    EXPECT_TRUE(run.Messages().empty());
    EXPECT_TRUE(run.Statuses().empty());
    EXPECT_EQ(log.Texts(), c.calls);
  }
}

// The main job's picture path: clip_game saves received frames as PNG files.
TEST(QuellamEndToEnd, ClipGameSavesReceivedFramesAsPng) {
  FennoxCallLog log;
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  const std::wstring out = std::wstring(temp) + L"quellam_png_" +
                           std::to_wstring(::GetCurrentProcessId()) + L"_" +
                           std::to_wstring(::GetTickCount());
  kit_test::ChildProcess game;
  ASSERT_TRUE(game.Start(kit_test::ExeDir() + kGameFolder + L"\\clip_game.exe",
                         L"fennox:clip?frames=12&width=40&height=30&fps=60 \"" + out + L"\" 2 5"));
  EXPECT_EQ(game.Wait(120000), 0);
  for (int k = 1; k <= 2; ++k) {
    const std::wstring path = out + L"\\frame_" + std::to_wstring(k) + L".png";
    std::ifstream in(path.c_str(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    EXPECT_EQ(bytes.substr(16, 8), std::string("\0\0\0\x28\0\0\0\x1e", 8));  // 40 x 30
    ::DeleteFileW(path.c_str());
  }
  ::RemoveDirectoryW(out.c_str());
}

}  // namespace

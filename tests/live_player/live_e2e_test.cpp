// The whole road of a live stream: the test game on the client library, LorvexApp.exe, the
// loopback web service and the stand-in decoder, steered with every command a game has.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/scoped_handle.h"
#include "child_process.h"
#include "game_run.h"
#include "helpers/text_util.h"
#include "live_test_env.h"
#include "test_speed.h"

namespace {

using live_test::WebServiceFake;

std::string PlayUrl(const WebServiceFake& web, int file) {
  return "http://127.0.0.1/live/play?file=" + std::to_string(file) + "&host=" +
         UrlEncode(web.Host()) + "&query=" + UrlEncode(web.Url("/query"));
}

// The test game run on a script in a process of its own, so that a test can kill it, and
// the player it started.
class KillableGame {
 public:
  explicit KillableGame(const std::string& script) : dir_(live_test::MakeWorkFolder("kill")) {
    live_test::WriteText(dir_.windows + L"script.txt", script);
    started_ = game_.Start(kit_test::ExeDir() + L"live_e2e\\test_game.exe",
                           L"\"" + dir_.windows + L"script.txt\" \"" + dir_.windows + L"game.log\"");
  }
  ~KillableGame() {
    if (player_) ::TerminateProcess(player_.Get(), 1);
  }
  bool Started() const { return started_; }
  // The LorvexApp.exe the game started; false when none shows up.
  bool FindPlayer() {
    return live_test::WaitFor([&] {
      kit::ScopedHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
      PROCESSENTRY32W entry = {};
      entry.dwSize = sizeof entry;
      for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more;
           more = ::Process32NextW(snapshot.Get(), &entry)) {
        if (entry.th32ParentProcessID == game_.Pid() &&
            _wcsicmp(entry.szExeFile, L"LorvexApp.exe") == 0) {
          player_.Reset(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
          return static_cast<bool>(player_);
        }
      }
      return false;
    });
  }
  void KillGame() { game_.Kill(); }
  // Whether the player ended within ms of now.
  bool PlayerEndsWithin(DWORD ms) { return ::WaitForSingleObject(player_.Get(), ms) == WAIT_OBJECT_0; }

 private:
  live_test::WorkFolder dir_;
  kit_test::ChildProcess game_;
  kit::ScopedHandle player_;
  bool started_ = false;
};

size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t n = 0;
  for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
  return n;
}

TEST(LiveE2E, GamePlaysALiveStreamWithEveryCommand) {
  WebServiceFake web;
  ASSERT_TRUE(web.Ok());
  ASSERT_TRUE(web.SetRoutes(R"({"/video_play_url/*":{"json":{"cdn_sel":"ws",)"
                            R"("videourl":"zelnik:live?frames=100000&fps=50&buffering=0,60,100"}}})"));
  live_test::WorkFolder dir = live_test::MakeWorkFolder("e2e");
  const std::wstring calls = dir.windows + L"zelnik_calls.log";
  SetEnvironmentVariableW(L"ZELNIK_CALL_LOG", calls.c_str());  // the players inherit it

  const std::string playurl = PlayUrl(web, 31);
  const std::string script =
      "create\n"
      "invoke SetInitStatus {\"volume\":0.8}\n"
      "play_live_url " + playurl + "|pcsdk|kel|77|sid-e2e|hd|extra|pc|1\n"
      "wait_message \"value\":100\n"
      "wait_frames 5\n"
      "set_volume 0.5\n"
      "invoke SetPriorityClass {\"priority\":\"BELOW_NORMAL_PRIORITY_CLASS\"}\n"
      "pause\nresume\nseek 1\nset_loop_count 2\ninvoke SetSpeed {\"speed\":2}\n"
      "set_vbr sd\n"
      "wait_message \"value\":100\n"
      "refresh\n"
      "wait_message \"value\":100\n"
      "wait_frames 15\n"
      "stop\n"
      "wait_players 0\n"
      "release\n"
      "wait_released\n";
  lorvex_test::GameRun run = lorvex_test::RunGame(script, L"live_e2e");
  ASSERT_EQ(run.exit_code, 0) << run.Text();

  EXPECT_TRUE(run.Statuses().empty()) << run.Text();
  auto frames = run.Frames();
  ASSERT_GE(frames.size(), 15u);
  EXPECT_EQ(frames[0].dim1, 160);
  EXPECT_EQ(frames[0].dim2, 90);
  EXPECT_EQ(run.Events("buffingPercentage").size(), 9u);  // three plays of 0, 60, 100

  // The sid of the request was used as it came; three plays: start, SetVbr, Refresh.
  auto plays = web.RequestsTo("/video_play_url/31");
  ASSERT_EQ(plays.size(), 3u) << run.Text();
  EXPECT_NE(plays[0].find("sid=sid-e2e"), std::string::npos) << plays[0];
  EXPECT_TRUE(web.RequestsTo("/sid").empty());
  EXPECT_EQ(web.RequestsTo("/picenhparam").size(), 1u);

  auto decoder = live_test::ReadLines(calls);
  EXPECT_EQ(CountPrefix(decoder, "ff_open #"), 3u);
  EXPECT_EQ(CountPrefix(decoder, "ff_close #"), 3u);
  EXPECT_EQ(CountPrefix(decoder, "ff_set_volume #1 204 "), 1u);  // the start status's 0.8
  EXPECT_EQ(CountPrefix(decoder, "ff_set_volume #1 127 "), 1u);  // SetVolume 0.5
  EXPECT_EQ(CountPrefix(decoder, "ff_set_volume #2 127 "), 1u);  // kept for the next decoder
  ASSERT_FALSE(decoder.empty());
  EXPECT_EQ(decoder.back().rfind("ff_close #3", 0), 0u);  // nothing after the last close
}

// The game killed while its player waits on a start-up request (the picture settings, held
// 18 s by the server) or plays a stream whose decoder, like a library that joins its threads
// on unload, would wait at process end for a thread the end has already killed: either way
// the player sees the game go and is gone within seconds.
TEST(LiveE2E, APlayerDoesNotOutliveItsKilledGame) {
  struct Case {
    const char* name;
    const char* routes;
    const char* wait_call;  // the decoder call that shows the moment has come; "": none
  } cases[] = {
      {"during the start-up requests", R"({"/picenhparam":{"delay":18}})", ""},
      {"while playing", R"({"/video_play_url/*":{"json":{"cdn_sel":"ws",)"
                        R"("videourl":"zelnik:live?frames=100000&fps=50&detachwait=1"}}})",
       "ff_open #1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebServiceFake web;
    ASSERT_TRUE(web.Ok());
    ASSERT_TRUE(web.SetRoutes(c.routes));
    live_test::WorkFolder dir = live_test::MakeWorkFolder("killcalls");
    const std::wstring calls = dir.windows + L"zelnik_calls.log";
    SetEnvironmentVariableW(L"ZELNIK_CALL_LOG", calls.c_str());
    KillableGame game("create\nplay_live_url " + PlayUrl(web, 32) +
                      "|pcsdk|kel|77|sid-kill|hd|extra|pc|1\nsleep 600000\n");
    ASSERT_TRUE(game.Started());
    ASSERT_TRUE(game.FindPlayer());
    ASSERT_TRUE(web.WaitRequests("/picenhparam", 1, kit_test::Scaled(30000)));
    if (*c.wait_call != '\0') {
      ASSERT_TRUE(live_test::WaitFor([&] {
        for (const auto& line : live_test::ReadLines(calls)) {
          if (line.rfind(c.wait_call, 0) == 0) return true;
        }
        return false;
      }));
    }
    game.KillGame();
    EXPECT_TRUE(game.PlayerEndsWithin(kit_test::Scaled(5000)))
        << "the player outlived its game; decoder calls:\n"
        << testing::PrintToString(live_test::ReadLines(calls));
  }
}

// A play answer whose "vbrname_list" is 60 MB (a sound service cannot send that much, a
// broken or hostile one can): the player fails the request as a broken connection, the game
// hears of the failure once and lives, and its next play of the same channel plays.
TEST(LiveE2E, AHugePlayAnswerFailsThatPlayAndTheGamePlaysOn) {
  WebServiceFake web;
  ASSERT_TRUE(web.Ok());
  ASSERT_TRUE(web.SetRoutes(
      R"({"/video_play_url/*":[{"stream":60000000,"head":"{\"cdn_sel\":\"ws\",)"
      R"(\"videourl\":\"zelnik:live?frames=100000&fps=50\",\"vbrname_list\":[\"",)"
      R"("tail":"\"]}"},)"
      R"({"json":{"cdn_sel":"ws","videourl":"zelnik:live?frames=100000&fps=50"}}]})"));
  const std::string play = "play_live_url " + PlayUrl(web, 34) + "|pcsdk|kel|77|sid-big|hd|extra|pc|1\n";
  lorvex_test::GameRun run = lorvex_test::RunGame("create\n" + play +
                                                      "wait_status -1\n"
                                                      "wait_players 0\n" +
                                                      play +
                                                      "wait_frames 5\n"
                                                      "stop\n"
                                                      "wait_players 0\n"
                                                      "release\n"
                                                      "wait_released\n",
                                                  L"live_e2e");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  EXPECT_EQ(run.Statuses(), std::vector<int>{-1}) << run.Text();
  EXPECT_GE(run.Frames().size(), 5u) << run.Text();
  long long streamed = -1;
  for (const std::string& r : web.Requests()) {
    if (r.rfind("STREAMED ", 0) == 0) streamed = std::atoll(r.c_str() + 9);
  }
  // The bound (8 MB) and what the sockets hold on the way; far below the answer's size.
  EXPECT_GE(streamed, 0);
  EXPECT_LT(streamed, 32LL << 20);
}

}  // namespace

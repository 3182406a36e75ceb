// The P2P road end to end: the test game on the client library starts the real LorvexApp.exe,
// whose play-URL answer (from the loopback web-service stand-in) selects the CDN "rk"; the
// stand-in drovane.dll plays the script in the pushed address and the stand-in zelnik.dll,
// opened in pull mode, shows what it gets. Both stand-ins append to one call log, so the
// order of the calls into the two libraries shows.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "game_run.h"
#include "helpers/path_util.h"
#include "helpers/text_util.h"
#include "live_app_fixture.h"
#include "live_test_env.h"
#include "player_driver.h"

namespace {

using live_test::WebServiceFake;
using namespace std::chrono_literals;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& p) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.rfind(p, 0) == 0) out.push_back(l);
  }
  return out;
}

// Index of the first line beginning with prefix at or after from; -1 when none.
int IndexOf(const std::vector<std::string>& lines, const std::string& prefix, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i) {
    if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

// Calls that reached a decoder handle no longer open (the stand-in logs it as "#0").
std::vector<std::string> CallsIntoClosedDecoders(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.rfind("ff_", 0) == 0 && Has(l, " #0")) out.push_back(l);
  }
  return out;
}

// The thread that made a logged call: its line ends in " @<thread id>".
std::string ThreadOf(const std::string& line) {
  const size_t at = line.rfind(" @");
  return at == std::string::npos ? "" : line.substr(at + 2);
}

// Calls that change what either library plays (opens, closes, settings and subscriptions)
// made on another thread than the first subscription's, the player's worker: a layer thread
// that made one did so from inside a callback.
std::vector<std::string> SettingsOffTheWorker(const std::vector<std::string>& lines) {
  const int push = IndexOf(lines, "P2PPushNewVpAddress ");
  if (push < 0) return {"no P2PPushNewVpAddress"};
  const std::string worker = ThreadOf(lines[push]);
  std::vector<std::string> out;
  for (const auto& l : lines) {
    for (const char* p : {"P2PSetDelayMode ", "P2PPushNewVpAddress ", "P2PLayerCreate ",
                          "ff_open ", "ff_close ", "ff_set_low_delay ", "ff_set_volume "}) {
      if (l.rfind(p, 0) == 0 && ThreadOf(l) != worker) out.push_back(l);
    }
  }
  return out;
}

// The players' trace lines about one anchor ("anchor-<file>").
std::vector<std::string> TraceLinesWith(const std::string& part) {
  std::vector<std::string> out;
  for (const auto& l :
       live_test::ReadLines(GetAppDataDir() + L"\\VX\\logs\\playersdk\\LorvexApp.log")) {
    if (Has(l, part)) out.push_back(l);
  }
  return out;
}

// One play-URL answer per CDN ("rk" first): rk's address is the P2P script, ws's the
// decoder's; each has its own VBR name, so the game sees which one it got.
std::string Routes(int file, const std::string& rk_script, const std::string& ws_script) {
  return R"({"/video_play_url/*":{"json":{"subId":)" + std::to_string(file) +
         R"(,"vbrname_list":["hd","sd"],"vbr_sel":1},"by_cdn":{"rk":{"vbrname_sel":"rk-hd",)"
         R"("videourl":"rtmp://127.0.0.1/live/p)" + std::to_string(file) + ".flv?anchor=" +
         std::to_string(file) + "&" + rk_script + R"("},"ws":{"vbrname_sel":"ws-hd",)"
         R"("videourl":"zelnik:live?)" + ws_script + R"("}}}})";
}

class P2PEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(web_.Ok());
    dir_ = live_test::MakeWorkFolder("p2p");
    calls_ = dir_.windows + L"stream_calls.log";
    // The players inherit them.
    SetEnvironmentVariableW(L"ZELNIK_CALL_LOG", calls_.c_str());
    SetEnvironmentVariableW(L"DROVANE_CALL_LOG", calls_.c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"ZELNIK_CALL_LOG", nullptr);
    SetEnvironmentVariableW(L"DROVANE_CALL_LOG", nullptr);
    SetEnvironmentVariableW(L"DROVANE_FAIL_CREATE", nullptr);
    SetEnvironmentVariableW(L"DROVANE_LOCKED_PULLS", nullptr);
    SetEnvironmentVariableW(L"ZELNIK_PULL_SCRIPT", nullptr);
  }

  // then: the game's steps between the play and the stop; the game then stops, waits for the
  // player to be gone, releases and waits for the release.
  lorvex_test::GameRun Play(int file, const std::string& then, const std::string& after = "") {
    const std::string playurl = "http://127.0.0.1/live/play?file=" + std::to_string(file) +
                                "&host=" + UrlEncode(web_.Host()) +
                                "&query=" + UrlEncode(web_.Url("/query"));
    // The viewer's platform id comes with the game's JSON.
    return lorvex_test::RunGame("create\nplay_live " + std::to_string(file) +
                                    " {\"cuteid\":4242,\"vbrname\":\"hd\",\"playurl\":\"" +
                                    playurl + "\"}\n" + then +
                                    "stop\nwait_players 0\nrelease\nwait_released\n" + after,
                                L"live_e2e");
  }
  std::vector<std::string> Calls() const { return live_test::ReadLines(calls_); }

  WebServiceFake web_;
  live_test::WorkFolder dir_;
  std::wstring calls_;
};

TEST_F(P2PEndToEnd, FramesOfTheCurrentStreamReachTheGame) {
  // A second stream (id + 2^32) is created first and sends frames of its own between the
  // current stream's; both ids are above 2^32.
  ASSERT_TRUE(web_.SetRoutes(Routes(61, "frames=100000&fps=50&other=20&server=127.0.0.9:1935",
                                    "frames=1")));
  const auto run = Play(61, "wait_message \"value\":100\nwait_frames 20\n");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  EXPECT_TRUE(run.Statuses().empty()) << run.Text();
  const auto frames = run.Frames();
  ASSERT_GE(frames.size(), 20u);
  for (const auto& f : frames) EXPECT_TRUE(f.dim1 == 160 && f.dim2 == 90);

  const auto calls = Calls();
  const std::string text = testing::PrintToString(calls);
  // The decoder opens in pull mode before the layer is made and the address pushed with the
  // viewer's id; the delay modes follow.
  const int open = IndexOf(calls, "ff_open #1 url=file ");
  const int create = IndexOf(calls, "P2PLayerCreate user=1 reserved=0 callbacks=11111 -> #1");
  const int push = IndexOf(calls, "P2PPushNewVpAddress #1 url=rtmp://127.0.0.1/live/p61.flv?"
                                  "anchor=61&frames=100000&fps=50&other=20&server=127.0.0.9:1935 vxid=4242");
  ASSERT_GE(open, 0) << text;
  EXPECT_TRUE(Has(calls[open], " pull=1 getframe=1 getbuflen=1 -> 1")) << calls[open];
  const int volume = IndexOf(calls, "ff_set_volume #1 255");
  ASSERT_GE(volume, 0) << text;
  EXPECT_LT(volume, create) << text;
  EXPECT_LT(open, create) << text;
  ASSERT_LT(create, push) << text;
  EXPECT_GT(IndexOf(calls, "P2PSetDelayMode #1 0", push), push) << text;
  EXPECT_GT(IndexOf(calls, "ff_set_low_delay #1 0", push), push) << text;
  // Pulls name the current stream with all its 64 bits. The other stream, announced first, is
  // the current one until the layer announces this one: a pull in between may name it, none
  // after the first pull of this one (the decoder pulls on one thread, in order).
  const int first_pull = IndexOf(calls, "P2PGetFrame #1 id=100000001 ");
  ASSERT_GE(first_pull, 0) << text;
  EXPECT_FALSE(Starting(calls, "P2PGetFrameBufLen #1 id=100000001 ").empty()) << text;
  EXPECT_LT(IndexOf(calls, "P2PGetFrame #1 id=200000001 ", first_pull), 0) << text;
  // Pushed frames of the current stream go in; the other stream's (b = 1) never do.
  const auto added = Starting(calls, "ff_add_p2p_frame #1 ");
  EXPECT_GE(added.size(), 10u);
  for (const auto& l : added) EXPECT_TRUE(std::regex_search(l, std::regex("^ff_add_p2p_frame #1 \\d+ 0 0 @"))) << l;
  // Whatever the layer still sent during the stop, the last call into the decoder closed it.
  std::vector<std::string> decoder_calls = Starting(calls, "ff_");
  EXPECT_EQ(decoder_calls.back().rfind("ff_close #", 0), 0u) << text;
  EXPECT_TRUE(CallsIntoClosedDecoders(calls).empty()) << text;

  // The player's log names both streams with all their bits (the log is shared by every
  // run in this prefix: the last two lines are this run's).
  const auto created = TraceLinesWith("for anchor-61");
  ASSERT_GE(created.size(), 2u);
  EXPECT_TRUE(Has(created[created.size() - 2], "UdpManager:: create stream-200000001 for anchor-61"));
  EXPECT_TRUE(Has(created.back(), "UdpManager:: create stream-100000001 for anchor-61"));
}

TEST_F(P2PEndToEnd, ARemovedStreamClosesTheDecoderAndTheNextFrameReopensIt) {
  // After the current stream is removed, only the other stream sends: its first frame opens
  // the decoder again (the second "value":100); then a new VBR plays the same anchor.
  ASSERT_TRUE(web_.SetRoutes(Routes(62, "frames=10&fps=50&other=10&remove=1&after=100000",
                                    "frames=1")));
  const auto run = Play(62,
                        "wait_message \"value\":100\nwait_message \"value\":100\nwait_frames 15\n"
                        "set_vbr sd\nwait_message \"value\":100\nwait_frames 25\n");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  EXPECT_TRUE(run.Statuses().empty()) << run.Text();

  const auto calls = Calls();
  const std::string text = testing::PrintToString(calls);
  const int close1 = IndexOf(calls, "ff_close #1");
  ASSERT_GE(close1, 0) << text;
  EXPECT_GT(IndexOf(calls, "ff_open #2 url=file ", close1), close1) << text;
  EXPECT_GE(Starting(calls, "ff_open #").size(), 3u) << text;
  // The second play of the anchor makes no layer and pushes nothing.
  EXPECT_EQ(Starting(calls, "P2PLayerCreate").size(), 1u) << text;
  EXPECT_EQ(Starting(calls, "P2PPushNewVpAddress").size(), 1u) << text;
  EXPECT_EQ(web_.RequestsTo("/video_play_url/62").size(), 2u);
  EXPECT_TRUE(CallsIntoClosedDecoders(calls).empty()) << text;
}

TEST_F(P2PEndToEnd, NetworkErrorMovesToTheNextCdnWithoutALoadError) {
  ASSERT_TRUE(web_.SetRoutes(Routes(63, "frames=5&fps=50&notify=1",
                                    "frames=100000&width=64&height=48&fps=50")));
  // The first CDN's stream ends after its 5 frames, and "wait_frames" counts every frame the game
  // has had: a sixth is the next CDN's (under load, the switch's message comes well before it).
  const auto run = Play(63, "wait_message rk-hd\nwait_message ws-hd\nwait_frames 6\n");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  EXPECT_TRUE(run.Statuses().empty()) << run.Text();
  bool ws_frames = false;
  for (const auto& f : run.Frames()) ws_frames |= f.dim1 == 64 && f.dim2 == 48;
  EXPECT_TRUE(ws_frames) << run.Text();
  const auto plays = web_.RequestsTo("/video_play_url/63");
  ASSERT_EQ(plays.size(), 2u);
  EXPECT_FALSE(Has(plays[0], "cdn="));
  EXPECT_TRUE(Has(plays[1], "&vbrname=rk-hd&cdn=ws")) << plays[1];
  const auto opens = Starting(Calls(), "ff_open #");
  ASSERT_GE(opens.size(), 2u);
  EXPECT_TRUE(Has(opens[0], " url=file "));
  EXPECT_TRUE(Has(opens.back(), " url=zelnik:live?frames=100000&width=64")) << opens.back();
  // The reports arrive URL-encoded: read as the texts they carry. The start-up text shows
  // that they are read at all.
  ASSERT_TRUE(web_.WaitRequests("/query", 1, 30000));
  std::string reports;
  for (const auto& r : web_.RequestsTo("/query")) reports += UrlDecode(r) + "\n";
  EXPECT_TRUE(Has(reports, "[TRACE] (PLAYER_STARTUP)")) << reports;
  EXPECT_FALSE(Has(reports, "PLAYER_LOADERROR")) << reports;
}

// The layer reports a network error and the next CDN's answer is an error: the game gets the
// load failure, and the layer's frames that follow open no decoder, which would bring the
// session to "Playing" after all.
TEST_F(P2PEndToEnd, ANetworkErrorThenAFailedAnswerEndsInTheLoadFailure) {
  const std::string rk =
      R"({"json":{"subId":67,"vbrname_list":["hd","sd"],"vbr_sel":1},"by_cdn":{)"
      R"("rk":{"vbrname_sel":"rk-hd","videourl":"rtmp://127.0.0.1/live/p67.flv?anchor=67&)"
      R"(frames=10&fps=50&notify=1&after=100000"},)"
      R"("ws":{"vbrname_sel":"ws-hd","videourl":"zelnik:live?frames=1"}}})";
  ASSERT_TRUE(web_.SetRoutes(R"({"/video_play_url/*":[)" + rk +
                             R"(,{"status":500,"body":"busy"}]})"));
  const auto run = Play(67, "wait_status -1\nsleep 1500\n");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  EXPECT_EQ(run.Statuses(), std::vector<int>{-1}) << run.Text();
  const int failed = run.Find("status -1");
  ASSERT_GE(failed, 0);
  for (size_t i = failed; i < run.lines.size(); ++i) {
    EXPECT_FALSE(Has(run.lines[i], "\"value\":100")) << run.Text();
  }
  EXPECT_EQ(web_.RequestsTo("/video_play_url/67").size(), 2u);
  const auto calls = Calls();
  const std::string text = testing::PrintToString(calls);
  const int close = IndexOf(calls, "ff_close #1");
  ASSERT_GE(close, 0) << text;
  EXPECT_LT(IndexOf(calls, "ff_open ", close), 0) << text;
}

// Both libraries as strict as a real pair may be: the layer serves the decoder's pulls under
// the lock it holds while it calls back, and the decoder holds its own lock across its pulls
// and in ff_add_p2p_frame. With the decoder's first pull waiting for a pushed frame, the two
// hang each other every time: the layer's thread in the session's frame callback, inside
// ff_add_p2p_frame, the decoder's in its pull, inside P2PGetFrameBufLen. The game's Stop still
// ends the player: the worker gives up waiting for the decoder call the hung callback holds,
// says so in the trace log and ends the process, and the game's release returns. A volume
// change first sends the worker itself into the hung decoder: then the main thread gives up
// waiting for the worker. With a decoder that pulls without its lock the same layer plays and
// stops normally.
TEST_F(P2PEndToEnd, AStrictPairOfLibrariesNeverOutlivesStop) {
  struct Case {
    const char* name;
    const wchar_t* pull_script;
    std::string then;
    const char* gives_up_on;  // null: no stall
  };
  // The decoder's first event may or may not cross the worker before the pair hangs (on a
  // slow machine it often does not): only the decoder's own line says the pair is hung.
  const std::string hung = "wait_call_log pull #1 holds the lock a pushed frame waits for\n";
  const Case cases[] = {
      {"both strict", L"lock=2", hung, "the P2P layer's calls into the decoder"},
      {"both strict, then a volume change", L"lock=2", hung + "set_volume 0.5\n",
       "the player worker"},
      {"decoder pulls without its lock", L"lock=0",
       "wait_message \"value\":100\nwait_frames 10\n", nullptr},
  };
  const std::string give_up = "ending the process";
  int file = 68;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileW(calls_.c_str());  // the game waits for a line of this case's calls
    SetEnvironmentVariableW(L"DROVANE_LOCKED_PULLS", L"1");
    SetEnvironmentVariableW(L"ZELNIK_PULL_SCRIPT", c.pull_script);
    ASSERT_TRUE(web_.SetRoutes(Routes(file, "frames=100000&fps=50", "frames=1")));
    const size_t give_ups = TraceLinesWith(give_up).size();
    // Whatever is still running once the waits are over is ended, and counted.
    const auto run = Play(file++, c.then, "kill_player\n");
    EXPECT_EQ(run.exit_code, 0) << run.Text();
    EXPECT_GE(run.Find("killed 0"), 0) << run.Text();
    EXPECT_TRUE(run.Statuses().empty()) << run.Text();
    const auto lines = TraceLinesWith(give_up);
    if (c.gives_up_on != nullptr) {
      ASSERT_EQ(lines.size(), give_ups + 1) << run.Text();
      // The line names what the player waited for.
      EXPECT_TRUE(Has(lines.back(), std::string("Stall: ") + c.gives_up_on + " did not end"))
          << lines.back();
      std::printf("trace: %s\n", lines.back().c_str());
    } else {
      EXPECT_EQ(lines.size(), give_ups) << testing::PrintToString(lines);
      EXPECT_GE(run.Frames().size(), 10u);
    }
  }
}

TEST_F(P2PEndToEnd, AFailedLayerIsMadeAgainOnTheNextPlay) {
  SetEnvironmentVariableW(L"DROVANE_FAIL_CREATE", L"1");
  ASSERT_TRUE(web_.SetRoutes(Routes(64, "frames=100000&fps=50", "frames=1")));
  const auto run = Play(64, "wait_message \"value\":100\nset_vbr sd\n"
                            "wait_message \"value\":100\nwait_frames 5\n");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  const auto calls = Calls();
  const std::string text = testing::PrintToString(calls);
  const auto creates = Starting(calls, "P2PLayerCreate");
  ASSERT_EQ(creates.size(), 2u) << text;
  EXPECT_TRUE(Has(creates[0], "-> #0"));
  EXPECT_TRUE(Has(creates[1], "-> #1"));
  EXPECT_EQ(Starting(calls, "P2PPushNewVpAddress #1 url=rtmp://").size(), 1u) << text;
  EXPECT_TRUE(Starting(calls, "P2PPushNewVpAddress #0").empty()) << text;
  EXPECT_GE(run.Frames().size(), 5u);
}

// The layer sends without end while the game's commands play the stream again and again,
// then stops it: the player ends normally, without a dump and without calling a decoder it
// closed.
TEST(P2PStress, EndlessFramesUnderRefreshSetVbrAndStop) {
  WebServiceFake web;
  ASSERT_TRUE(web.Ok());
  ASSERT_TRUE(web.SetRoutes(Routes(65, "frames=0&endless=1&fps=500&other=100000", "frames=1")));
  live_test::LiveAppFolder app;  // sets the decoder's call log
  // The layer's calls go into the same log, in order with the decoder's.
  SetEnvironmentVariableW(L"DROVANE_CALL_LOG", (app.Dir() + L"zelnik_calls.log").c_str());
  const std::wstring dumps = GetAppDataDir() + L"\\VX\\logs\\playersdk\\LorvexApp*.dmp";
  auto count_dumps = [&] {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(dumps.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    int n = 0;
    do ++n; while (FindNextFileW(find, &data));
    FindClose(find);
    return n;
  };
  const int dumps_before = count_dumps();

  kit_test::PlayerDriver driver;
  const bool started = driver.StartPlayer(app.Exe(), live_test::PlayUrlVideoInfo(web, 65));
  SetEnvironmentVariableW(L"DROVANE_CALL_LOG", nullptr);
  ASSERT_TRUE(started);
  ASSERT_TRUE(driver.WaitFrames(5, 60s));
  for (int i = 0; i < 15; ++i) {
    ASSERT_EQ(driver.Command("Refresh", ""), 0);
    ASSERT_EQ(driver.Command("SetVbr", i % 2 ? "{\"vbr\":\"sd\"}" : "{\"vbr\":\"hd\"}"), 0);
  }
  // Back on "rk", where the decoder pulls while the layer pushes, for a while.
  ASSERT_EQ(driver.Command("Refresh", ""), 0);
  ASSERT_TRUE(web.WaitRequests("/video_play_url/65", 32, 60000));
  ASSERT_TRUE(driver.WaitFrames(driver.Frames().size() + 50, 60s));
  ASSERT_EQ(driver.Command("Stop", ""), 0);
  EXPECT_EQ(driver.WaitExit(60000), 0);
  EXPECT_EQ(count_dumps(), dumps_before);
  const auto calls = app.DecoderCalls();  // both libraries' calls
  EXPECT_GE(Starting(calls, "ff_open #").size(), 32u);
  EXPECT_FALSE(Starting(calls, "ff_add_p2p_frame #").empty());
  EXPECT_TRUE(CallsIntoClosedDecoders(calls).empty())
      << testing::PrintToString(CallsIntoClosedDecoders(calls));
  EXPECT_EQ(Starting(calls, "P2PLayerCreate ").size(), 1u);
  EXPECT_FALSE(Starting(calls, "P2PSetDelayMode #1 ").empty());
  EXPECT_TRUE(Starting(calls, "P2PSetDelayMode #0").empty());
  EXPECT_TRUE(SettingsOffTheWorker(calls).empty())
      << testing::PrintToString(SettingsOffTheWorker(calls));
}

// A strict layer holds its callback lock while it calls back and while it serves the
// player's settings; a frame comes every 150 ms, and each pull-mode open takes 400 ms. The
// game changes the VBR and refreshes on "rk" again and again: each play closes the decoder
// and opens the next while frames arrive, then sets the layer's delay mode. The worker takes
// every command and the player ends on Stop; no call into the layer comes from inside one of
// its callbacks.
TEST(P2PStrictLayer, SetVbrAndRefreshWhileFramesFlowAndOpensAreSlow) {
  WebServiceFake web;
  ASSERT_TRUE(web.Ok());
  // "rk" is the only CDN: a refresh lands on it again.
  ASSERT_TRUE(web.SetRoutes(
      R"({"/video_play_url/*":{"json":{"subId":66,"vbrname_list":["hd","sd"],"vbr_sel":1},)"
      R"("by_cdn":{"rk":{"vbrname_sel":"rk-hd","videourl":"rtmp://127.0.0.1/live/p66.flv?)"
      R"(anchor=66&frames=100000&fps=7"}}}})"));
  live_test::LiveAppFolder app;  // sets the decoder's call log
  const std::wstring log = app.Dir() + L"zelnik_calls.log";
  SetEnvironmentVariableW(L"DROVANE_CALL_LOG", log.c_str());
  SetEnvironmentVariableW(L"ZELNIK_PULL_SCRIPT", L"opendelay=400");
  kit_test::PlayerDriver driver;
  const bool started = driver.StartPlayer(app.Exe(), live_test::PlayUrlVideoInfo(web, 66));
  SetEnvironmentVariableW(L"ZELNIK_PULL_SCRIPT", nullptr);
  SetEnvironmentVariableW(L"DROVANE_CALL_LOG", nullptr);
  ASSERT_TRUE(started);
  ASSERT_TRUE(driver.WaitFrames(3, 60s));
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(driver.Command("SetVbr", i % 2 ? "{\"vbr\":\"sd\"}" : "{\"vbr\":\"hd\"}"), 0);
    ASSERT_EQ(driver.Command("Refresh", ""), 0);
  }
  // A hung worker takes no further command: the requests stop coming.
  EXPECT_TRUE(web.WaitRequests("/video_play_url/66", 9, 60000));
  EXPECT_TRUE(driver.WaitFrames(driver.Frames().size() + 3, 60s));
  ASSERT_EQ(driver.Command("Stop", ""), 0);
  EXPECT_EQ(driver.WaitExit(60000), 0);

  const auto calls = app.DecoderCalls();  // both libraries' calls
  const std::string text = testing::PrintToString(calls);
  EXPECT_GE(Starting(calls, "ff_open #").size(), 9u) << text;
  EXPECT_GE(Starting(calls, "P2PSetDelayMode #1 ").size(), 9u) << text;
  EXPECT_FALSE(Starting(calls, "ff_add_p2p_frame #").empty()) << text;
  EXPECT_TRUE(CallsIntoClosedDecoders(calls).empty()) << text;
  const std::vector<std::string> decoder_calls = Starting(calls, "ff_");
  ASSERT_FALSE(decoder_calls.empty());
  EXPECT_EQ(decoder_calls.back().rfind("ff_close #", 0), 0u) << text;
  EXPECT_TRUE(SettingsOffTheWorker(calls).empty())
      << testing::PrintToString(SettingsOffTheWorker(calls));
}

}  // namespace

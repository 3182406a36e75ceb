// The whole road of a live stream: the test game on the client library, LorvexApp.exe, the
// loopback web service and the stand-in decoder, steered with every command a game has.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "game_run.h"
#include "helpers/text_util.h"
#include "live_test_env.h"

namespace {

using live_test::WebServiceFake;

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

  const std::string playurl = "http://127.0.0.1/live/play?file=31&host=" + UrlEncode(web.Host()) +
                              "&query=" + UrlEncode(web.Url("/query"));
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

}  // namespace

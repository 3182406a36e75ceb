// LorvexApp.exe as a process, the library's side played by the session driver, against the
// loopback web service and the stand-in decoder: where its settings come from, where the sid
// comes from and goes, the picture settings that reach the decoder, and every command.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/json_guard.h"
#include "helpers/json_util.h"
#include "ipc/ipc_param.h"
#include "live_app_fixture.h"
#include "player_driver.h"
#include "sid_registry.h"
#include "test_speed.h"
#include "trace/trace_log.h"

namespace {

using live_test::WaitFor;

using namespace std::chrono_literals;
using kit_test::PlayerDriver;
using live_test::LiveAppFolder;
using live_test::PlayUrlVideoInfo;
using live_test::WebServiceFake;

// Waits for the player process, longer on a slower machine (kit_test::Scaled).
const DWORD kExitWaitMs = kit_test::Scaled(30000);
const unsigned kWaitMs = kit_test::Scaled(30000);

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs one player until its stand-in session has asked for the stream (so Start is over),
// then stops it.
int RunUntilPlayRequest(const LiveAppFolder& app, const WebServiceFake& web,
                        const std::string& videoinfo, const std::string& initstatus = "{}") {
  const size_t before = web.RequestsTo("/video_play_url/").size();
  PlayerDriver driver;
  if (!driver.StartPlayer(app.Exe(), videoinfo, initstatus)) return -2000;
  web.WaitRequests("/video_play_url/", before + 1, kWaitMs);
  driver.Command("Stop", "");
  return driver.WaitExit(kExitWaitMs);
}

// Runs one player until it has opened its decoder for the opens-th time in this folder, then
// stops it. The open follows the play URL's answer on the worker: a Stop sent as soon as the
// request is seen may come first on a slow machine.
int RunUntilDecoderOpens(const LiveAppFolder& app, const std::string& videoinfo, size_t opens) {
  PlayerDriver driver;
  if (!driver.StartPlayer(app.Exe(), videoinfo, "{}")) return -2000;
  WaitFor([&] { return app.DecoderCalls("ff_open").size() >= opens; });
  driver.Command("Stop", "");
  return driver.WaitExit(kExitWaitMs);
}

class LorvexAppProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(web_.Ok());
    ASSERT_TRUE(other_.Ok());
    RegDeleteKeyW(HKEY_CURRENT_USER, kSidKeyPath);
  }
  void TearDown() override { RegDeleteKeyW(HKEY_CURRENT_USER, kSidKeyPath); }

  WebServiceFake web_;
  WebServiceFake other_;
  LiveAppFolder app_;
};

TEST_F(LorvexAppProcess, PlayUrlPointsTheRequestsAndVxplayerXmlBeatsIt) {
  // The play URL's host and report URL, its "file" over the top-level one.
  ASSERT_EQ(RunUntilPlayRequest(app_, web_, PlayUrlVideoInfo(web_, 123, ",\"file\":77")), 0);
  auto pic = web_.RequestsTo("/picenhparam");
  ASSERT_EQ(pic.size(), 1u);
  EXPECT_TRUE(Contains(pic[0], "?version=110113&tag=123&livetype=game")) << pic[0];
  EXPECT_EQ(web_.RequestsTo("/sid").size(), 1u);
  EXPECT_TRUE(web_.WaitRequests("/query?type=video", 1, kWaitMs));  // the session's report

  // "vxplayer.xml" beside the program beats the play URL for both.
  ASSERT_TRUE(app_.WriteFile(L"vxplayer.xml", "<talk><live_cgi_server>" + other_.Host() +
                                                  "</live_cgi_server><querycgi>" +
                                                  other_.Host() + "/query</querycgi></talk>"));
  ASSERT_EQ(RunUntilPlayRequest(app_, other_, PlayUrlVideoInfo(web_, 123)), 0);
  EXPECT_EQ(web_.RequestsTo("/picenhparam").size(), 1u);  // nothing more to the play URL's
  EXPECT_EQ(other_.RequestsTo("/picenhparam").size(), 1u);
  EXPECT_EQ(other_.RequestsTo("/video_play_url/123").size(), 1u);
  EXPECT_TRUE(other_.WaitRequests("/query?type=video", 1, kWaitMs));

  // Without a play URL: the top-level "file", and the XML still names the host.
  ASSERT_EQ(RunUntilPlayRequest(app_, other_, "{\"file\":55}"), 0);
  EXPECT_TRUE(Contains(other_.RequestsTo("/picenhparam").back(), "&tag=55&"));
}

TEST_F(LorvexAppProcess, SidFromRequestThenRegistryElseServiceOnceAndKept) {
  ASSERT_TRUE(app_.WriteFile(L"vxplayer.xml",
                             "<talk><live_cgi_server>" + web_.Host() + "</live_cgi_server></talk>"));
  ASSERT_TRUE(web_.SetRoutes(R"({"/sid":[{"status":500,"body":"error page"},{"status":200,"body":""},)"
                             R"({"body":"sid-from-service"}]})"));
  // An error page and an empty answer are no sid: nothing stored, the next run asks again.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(RunUntilPlayRequest(app_, web_, "{\"src\":\"gamex\"}"), 0);
    std::string stored;
    EXPECT_FALSE(ReadSidFromRegistry(stored)) << stored;
  }
  ASSERT_EQ(RunUntilPlayRequest(app_, web_, "{\"src\":\"game\"}"), 0);
  auto sid = web_.RequestsTo("/sid");
  ASSERT_EQ(sid.size(), 3u);
  EXPECT_TRUE(Contains(sid[2], "/sid?sid=&t=")) << sid[2];
  EXPECT_TRUE(Contains(sid[2], "&src=game")) << sid[2];
  std::string stored;
  ASSERT_TRUE(ReadSidFromRegistry(stored));
  EXPECT_EQ(stored, "sid-from-service");
  EXPECT_TRUE(Contains(web_.RequestsTo("/video_play_url/").back(), "sid=sid-from-service"));

  // Kept: the next run asks nobody; a sid in the request beats the registry.
  ASSERT_EQ(RunUntilPlayRequest(app_, web_, "{}"), 0);
  EXPECT_EQ(web_.RequestsTo("/sid").size(), 3u);
  EXPECT_TRUE(Contains(web_.RequestsTo("/video_play_url/").back(), "sid=sid-from-service"));
  ASSERT_EQ(RunUntilPlayRequest(app_, web_, "{\"sid\":\"own-sid\"}"), 0);
  EXPECT_EQ(web_.RequestsTo("/sid").size(), 3u);
  EXPECT_TRUE(Contains(web_.RequestsTo("/video_play_url/").back(), "sid=own-sid"));
}

// A captive portal answers every request of the network with its login page, "/sid" too,
// status 200. That is no sid: nothing is stored, the play goes on without one (and is
// answered), and the next start asks again. A page an earlier player stored is dropped and
// asked for again too. Values in the URLs go in escaped.
TEST_F(LorvexAppProcess, APortalPageIsNoSidAndIsNeitherKeptNorSent) {
  ASSERT_TRUE(app_.WriteFile(L"vxplayer.xml",
                             "<talk><live_cgi_server>" + web_.Host() + "</live_cgi_server></talk>"));
  const std::string portal =
      "<html><head><title>Sign in</title></head>\r\n<body><form action=\"/login\">Wi-Fi "
      "login</form></body></html>\r\n";
  ScopedJson routes(cJSON_CreateObject());
  cJSON* answer = cJSON_CreateObject();
  cJSON_AddItemToObject(answer, "body", cJSON_CreateString(portal.c_str()));
  cJSON_AddItemToObject(routes.Get(), "/sid", answer);
  ASSERT_TRUE(web_.SetRoutes(JsonPrintUnformatted(routes.Get())));
  const std::string videoinfo = PlayUrlVideoInfo(web_, 31, ",\"src\":\"a b&c=d\"");
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(RunUntilDecoderOpens(app_, videoinfo, run + 1), 0) << "run " << run;
    std::string stored;
    EXPECT_FALSE(ReadSidFromRegistry(stored)) << stored;
    EXPECT_EQ(web_.RequestsTo("/sid").size(), static_cast<size_t>(run + 1));
    const std::string play = web_.RequestsTo("/video_play_url/31").back();
    EXPECT_TRUE(Contains(play, "&src=a%20b%26c%3Dd&coplatform=a%20b%26c%3Dd&")) << play;
    EXPECT_EQ(play.substr(play.size() - 5), "&sid=") << play;  // none: the play goes on
  }
  const std::string sid_request = web_.RequestsTo("/sid").back();
  EXPECT_TRUE(Contains(sid_request, "&src=a%20b%26c%3Dd")) << sid_request;

  // Stored by an earlier player: dropped, asked again; a sid the service then gives is kept.
  ASSERT_TRUE(WriteSidToRegistry("<html><body>login</body></html>"));
  ASSERT_TRUE(web_.SetRoutes(R"({"/sid":{"body":"sid-after-portal"}})"));
  ASSERT_EQ(RunUntilDecoderOpens(app_, videoinfo, 3), 0);
  EXPECT_EQ(web_.RequestsTo("/sid").size(), 3u);
  std::string stored;
  ASSERT_TRUE(ReadSidFromRegistry(stored));
  EXPECT_EQ(stored, "sid-after-portal");
  EXPECT_TRUE(Contains(web_.RequestsTo("/video_play_url/31").back(), "&sid=sid-after-portal"));
}

// A decoder that chatters: texts that are no JSON, 8 MiB each, every one written to the trace
// log as it comes. Each line is cut to the line buffer, and within this one run the log
// stops at its bound, far short of the 64 MiB that came.
TEST_F(LorvexAppProcess, AChatteringDecoderFillsTheTraceLogOnlyToItsBound) {
  ASSERT_TRUE(web_.SetRoutes(
      R"({"/video_play_url/*":{"json":{"cdn_sel":"ws","videourl":)"
      R"("zelnik:live?noise=8&noisebytes=8388608&frames=100000&fps=50"}}})"));
  PlayerDriver driver;
  ASSERT_TRUE(driver.StartPlayer(app_.Exe(), PlayUrlVideoInfo(web_, 9)));
  // A frame reaches the game only once the worker has taken every event before it.
  ASSERT_TRUE(driver.WaitFrames(1, 120s));
  ASSERT_EQ(driver.Command("Stop", ""), 0);
  EXPECT_EQ(driver.WaitExit(kExitWaitMs), 0);
  // Other players of the prefix may write to the same log meanwhile, or empty it at their
  // start; whatever they do, it holds no more than its bound.
  WIN32_FILE_ATTRIBUTE_DATA info = {};
  ASSERT_TRUE(GetFileAttributesExW(live_test::PlayerLogPath().c_str(), GetFileExInfoStandard,
                                   &info));
  const unsigned long long size =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  EXPECT_LE(size, kTraceLogBoundBytes);
}

TEST_F(LorvexAppProcess, StartUpUrlsThatWouldNotFitAreNotSent) {
  // A host with a long path after it: every start-up URL would exceed its buffer. Sent cut
  // short, they would still reach this server; they must not be sent at all.
  const std::string host = web_.Host() + "/" + std::string(2100, 'h');
  ASSERT_TRUE(app_.WriteFile(L"vxplayer.xml",
                             "<talk><live_cgi_server>" + host + "</live_cgi_server></talk>"));
  PlayerDriver driver;
  ASSERT_TRUE(driver.StartPlayer(app_.Exe(), "{\"src\":\"x\"}"));
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& l : live_test::PlayerTraceLines(driver.PlayerPid())) {
      if (Contains(l, "ColorEnhanceConfig: ")) return true;  // the last start-up request's line
    }
    return false;
  }));
  ASSERT_EQ(driver.Command("Stop", ""), 0);
  EXPECT_EQ(driver.WaitExit(kExitWaitMs), 0);
  EXPECT_TRUE(web_.Requests().empty()) << web_.Requests().front();
  std::string stored;
  EXPECT_FALSE(ReadSidFromRegistry(stored));
}

TEST_F(LorvexAppProcess, PictureSettingsReachTheDecoderLocalFileOverServer) {
  ASSERT_TRUE(web_.SetRoutes(
      R"({"/picenhparam":{"json":{"use_dxva":1,"pic_enh_stage_4":{)"
      R"("AdjustSaturation":{"enable":1,"level":3},"UsmSharpen":{"enable":0,"level":6},)"
      R"("AdjustLuamAndContrast":{"enable":1,"increament":5,"contrastLevel":7}}}}})"));
  ASSERT_EQ(RunUntilDecoderOpens(app_, PlayUrlVideoInfo(web_, 1), 1), 0);
  auto open = app_.DecoderCalls("ff_open");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_TRUE(Contains(open[0], " dxva=1 ")) << open[0];
  EXPECT_TRUE(Contains(open[0], " enhancer=1 sharpen=0 saturation=3 contrast=7 luma=5 "))
      << open[0];

  // The local file has no "use_dxva": the server's 1 is gone; its sharpen alone is on.
  ASSERT_TRUE(app_.WriteFile(L"ImageEnhancer.conf",
                             R"({"pic_enh_stage_4":{"UsmSharpen":{"enable":1,"level":6}}})"));
  ASSERT_EQ(RunUntilDecoderOpens(app_, PlayUrlVideoInfo(web_, 1), 2), 0);
  open = app_.DecoderCalls("ff_open");
  ASSERT_EQ(open.size(), 2u);
  EXPECT_TRUE(Contains(open[1], " dxva=0 ")) << open[1];
  EXPECT_TRUE(Contains(open[1], " enhancer=1 sharpen=6 saturation=0 contrast=0 luma=0 "))
      << open[1];
}

TEST_F(LorvexAppProcess, CommandsReachTheWorkerAndStopEndsWithZero) {
  ASSERT_TRUE(web_.SetRoutes(
      R"({"/video_play_url/*":{"json":{"videourl":"zelnik:live?frames=100000&fps=50","cdn_sel":"ws"}}})"));
  PlayerDriver driver;
  ASSERT_TRUE(driver.StartPlayer(app_.Exe(), PlayUrlVideoInfo(web_, 9), "{\"volume\":0.5}"));
  ASSERT_TRUE(driver.WaitFrames(3, 30s));
  auto volume = [&] { return app_.DecoderCalls("ff_set_volume"); };
  ASSERT_EQ(volume().size(), 1u);
  EXPECT_EQ(volume()[0].substr(0, 20), "ff_set_volume #1 127");  // the start status's 0.5

  // Not JSON: nothing; a value: that volume; no value: 0. Each applied one shows in the
  // decoder's log, so the one that did nothing shows as the one missing between them.
  ASSERT_EQ(driver.Command("SetVolume", ""), 0);
  ASSERT_EQ(driver.Command("SetVolume", "{\"value\":1}"), 0);
  ASSERT_TRUE(WaitFor([&] { return volume().size() >= 2; }));
  ASSERT_EQ(driver.Command("SetVolume", "{}"), 0);
  ASSERT_TRUE(WaitFor([&] { return volume().size() >= 3; }));
  EXPECT_EQ(volume()[1].substr(0, 21), "ff_set_volume #1 255 ");
  EXPECT_EQ(volume()[2].substr(0, 19), "ff_set_volume #1 0 ");

  ASSERT_EQ(driver.Command("SetPriorityClass", "{\"priority\":\"NORMAL_PRIORITY_CLASS\"}"), 0);
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& l : live_test::PlayerTraceLines(driver.PlayerPid())) {
      if (Contains(l, "SetPriorityClass: priority = 00000020, ret = 1")) return true;
    }
    return false;
  }));

  // An unknown priority neither calls the system nor logs; the video commands do nothing.
  for (const char* c : {"Seek", "Pause", "Resume", "SetLoopCount", "SetSpeed"}) {
    ASSERT_EQ(driver.Command(c, "{}"), 0);
  }
  ASSERT_EQ(driver.Command("SetPriorityClass", "{\"priority\":\"NO_SUCH_CLASS\"}"), 0);

  // SetVbr and Refresh play again: a new request and a new decoder.
  ASSERT_EQ(driver.Command("SetVbr", "{\"vbr\":\"sd\"}"), 0);
  ASSERT_TRUE(web_.WaitRequests("/video_play_url/9", 2, kWaitMs));
  ASSERT_EQ(driver.Command("Refresh", ""), 0);
  ASSERT_TRUE(web_.WaitRequests("/video_play_url/9", 3, kWaitMs));
  // The third decoder opens after the answer; a Stop before it would find none to close.
  ASSERT_TRUE(WaitFor([&] { return app_.DecoderCalls("ff_open").size() >= 3; }));

  ASSERT_EQ(driver.Command("Stop", ""), 0);
  EXPECT_EQ(driver.WaitExit(kExitWaitMs), 0);
  auto opens = app_.DecoderCalls("ff_open");
  auto closes = app_.DecoderCalls("ff_close");
  EXPECT_EQ(opens.size(), 3u);
  EXPECT_EQ(closes.size(), 3u);  // every decoder closed, the last by Stop
  EXPECT_EQ(app_.DecoderCalls().back().substr(0, 11), "ff_close #3");
  // The known priority's line is the only one: whatever the unknown one would log, it
  // would be a second.
  std::vector<std::string> priority_lines;
  for (const auto& l : live_test::PlayerTraceLines(driver.PlayerPid())) {
    if (Contains(l, "SetPriorityClass:")) priority_lines.push_back(l);
  }
  ASSERT_EQ(priority_lines.size(), 1u) << testing::PrintToString(priority_lines);
  EXPECT_TRUE(Contains(priority_lines[0], "priority = 00000020, ret = 1")) << priority_lines[0];
}

// A Stop while the session's play-URL request waits on a slow but healthy server (it answers
// after 18 s, within the request's 20 s): the request is cut short, the session reports no
// failure, and the player goes its whole orderly way out at once. The bound on the worker's
// end is for a call stuck inside an outside library; it must not fire here.
TEST_F(LorvexAppProcess, AStopDuringASlowRequestEndsInOrderAtOnce) {
  ASSERT_TRUE(web_.SetRoutes(
      R"({"/video_play_url/*":{"delay":18,"json":{"videourl":"zelnik:live?frames=10","cdn_sel":"ws"}}})"));
  PlayerDriver driver;
  ASSERT_TRUE(driver.StartPlayer(app_.Exe(), PlayUrlVideoInfo(web_, 9)));
  ASSERT_TRUE(web_.WaitRequests("/video_play_url/9", 1, kWaitMs));
  const ULONGLONG stopped = GetTickCount64();
  ASSERT_EQ(driver.Command("Stop", ""), 0);
  EXPECT_EQ(driver.WaitExit(kExitWaitMs), 0);
  const ULONGLONG took = GetTickCount64() - stopped;
  EXPECT_LT(took, 3000u) << "from the Stop to the player's end";

  // The orderly steps, in order, and no stall.
  const std::vector<std::string> steps = {
      "Invoke: cmd = Stop", "HttpGet cut short by Stop: url = " + web_.Url("/video_play_url/9"),
      "The player stops: the session plays no more", "NetStream::Stop",
      "Stop: the worker, the control link and the task service have ended"};
  const std::vector<std::string> lines = live_test::PlayerTraceLines(driver.PlayerPid());
  size_t next = 0;
  for (const std::string& line : lines) {
    EXPECT_FALSE(Contains(line, "Stall")) << line;
    if (next < steps.size() && Contains(line, steps[next])) ++next;
  }
  EXPECT_EQ(next, steps.size()) << "missing: " << (next < steps.size() ? steps[next] : "")
                                << "\n" << testing::PrintToString(lines);
  EXPECT_TRUE(app_.DecoderCalls("ff_open").empty());
  for (int id : driver.NoteIds()) EXPECT_NE(id, NOTE_STATUS) << "a stream failure was reported";
}

// A Stop while something the player waits for does not come: a start-up request the server
// holds 18 s (within the request's 20 s), the web services' host name, looked up for ever,
// or the control server's, likewise (a test build of the player whose resolver never answers
// names ending in ".unresolvable.test"). The player goes its orderly way out at once: the
// request is cut short, a lookup is left behind, and no stall bound fires.
TEST_F(LorvexAppProcess, AStopWhileWaitingOnTheNetworkEndsAtOnce) {
  struct Case {
    const char* name;
    const wchar_t* program;
    std::string xml_host;     // the web services' host in "vxplayer.xml"; "": the play URL's
    std::string routes;
    std::string stop_after;   // a trace line beginning so shows the player waits
  } cases[] = {
      {"a held start-up request", L"LorvexApp.exe", "", R"({"/picenhparam":{"delay":18}})",
       "HttpGet: url = " + web_.Url("/picenhparam")},
      {"a web host that never resolves", L"LorvexApp_resolver_test.exe",
       "web.unresolvable.test:" + std::to_string(web_.Port()), "{}",
       "HttpGet: url = http://web.unresolvable.test:"},
      {"a control server that never resolves", L"LorvexApp_resolver_test.exe", "",
       R"({"/appsvrinfo_byplayer":{"json":{"svrAddrList":[["ctl.unresolvable.test",6000]]}}})",
       "vlink connecting: ip = ctl.unresolvable.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveAppFolder app(c.program);
    if (!c.xml_host.empty()) {
      ASSERT_TRUE(app.WriteFile(L"vxplayer.xml", "<talk><live_cgi_server>" + c.xml_host +
                                                     "</live_cgi_server></talk>"));
    }
    ASSERT_TRUE(web_.SetRoutes(c.routes));
    PlayerDriver driver;
    ASSERT_TRUE(driver.StartPlayer(app.Exe(), PlayUrlVideoInfo(web_, 9, ",\"sid\":\"s\"")));
    ASSERT_TRUE(WaitFor([&] {
      for (const auto& l : live_test::PlayerTraceLines(driver.PlayerPid())) {
        if (l.rfind(c.stop_after, 0) == 0) return true;
      }
      return false;
    }));
    const ULONGLONG stopped = GetTickCount64();
    ASSERT_EQ(driver.Command("Stop", ""), 0);
    EXPECT_EQ(driver.WaitExit(kExitWaitMs), 0);
    EXPECT_LT(GetTickCount64() - stopped, kit_test::Scaled(3000)) << "from the Stop to the end";
    for (const std::string& line : live_test::PlayerTraceLines(driver.PlayerPid())) {
      EXPECT_FALSE(Contains(line, "Stall")) << line;
    }
  }
}

// A 1.5 GB answer to the picture-settings request, streamed by the server: the player keeps
// at most its bound of it, fails the request as a broken one and plays on the defaults.
TEST_F(LorvexAppProcess, AnOversizedAnswerFailsItsRequestAndThePlayerGoesOn) {
  ASSERT_TRUE(web_.SetRoutes(R"({"/picenhparam":{"stream":1610612736}})"));
  ASSERT_EQ(RunUntilDecoderOpens(app_, PlayUrlVideoInfo(web_, 1), 1), 0);
  const std::string open = app_.DecoderCalls("ff_open")[0];
  EXPECT_TRUE(Contains(open, " dxva=0 ") && Contains(open, " enhancer=0 ")) << open;
  long long streamed = -1;
  ASSERT_TRUE(WaitFor([&] {
    for (const std::string& r : web_.Requests()) {
      if (r.rfind("STREAMED ", 0) == 0) streamed = std::atoll(r.c_str() + 9);
    }
    return streamed >= 0;
  }));
  // The bound (8 MB) and what the sockets hold on the way; far below the answer's size.
  EXPECT_LT(streamed, 64LL << 20);
}

}  // namespace

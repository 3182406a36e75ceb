// ZuPlayer's decisions on a recording host: request and answer, decoder open and events,
// frame gating, failover between CDNs with the host's clock, and its life on the worker.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http_get.h"
#include "session_stub_host.h"
#include "zu_player.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The web service: each request names the CDN it wants ("&cdn="); the answer selects that
// CDN (or the first) with a stream URL of its own.
StubAnswer Service(const std::string& url, const std::string& cdn_list = R"(["A","B","C"])",
                   const std::string& extra = "") {
  std::string cdn = "A";
  const size_t at = url.find("&cdn=");
  if (at != std::string::npos) cdn = url.substr(at + 5, url.find('&', at + 5) - at - 5);
  StubAnswer a;
  a.body = R"({"cdn_list":)" + cdn_list + R"(,"cdn_sel":")" + cdn +
           R"(","vbrname_list":["hd","sd"],"vbrname_sel":"hd","videourl":"http://)" + cdn +
           R"(.cdn/live/s)" + cdn + R"(.flv?k=1")" + extra + "}";
  return a;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.answer = [](const std::string& url) { return Service(url); };
  }
  void Make() { session = std::make_unique<ZuPlayer>(&host); }
  void Event(const std::string& json) { session->OnDecoderEvent(json); }

  StubSessionHost host;
  std::unique_ptr<ZuPlayer> session;
};

TEST_F(SessionTest, LifeOnTheWorker) {
  host.random = 245;  // 245 % 120 = 5 s
  Make();
  EXPECT_EQ(host.delayed, (std::vector<int>{5000}));
  EXPECT_EQ(session->mac, "00-11-22-33-44-55");
  EXPECT_EQ(session->state, kStateMade);

  session->OnAsync(10001, kCallStartTimers, nullptr);
  EXPECT_EQ(host.timers, (std::vector<std::pair<int, int>>{{1004, 300000}, {1005, 60000}}));

  // Timers report only while playing.
  session->OnTimer(kTimerInterval);
  session->OnTimer(kTimerHeartBeat);
  EXPECT_TRUE(host.reports.empty());
  session->state = kStatePlaying;
  session->OnTimer(kTimerInterval);
  session->OnTimer(kTimerHeartBeat);
  EXPECT_EQ(host.ReportCount(SessionReport::kInterval), 1);
  EXPECT_EQ(host.ReportCount(SessionReport::kHeartBeat), 1);

  NotifyAsyncCallbackParam event(R"({"type":"onBuffering"})");
  session->OnAsync(10002, kCallDecoderEvent, &event);
  session->OnAsync(10003, 999, &event);
  EXPECT_EQ(host.events, (std::vector<std::string>{R"({"type":"onBuffering"})"}));

  // Destruction: timers killed, pending calls dropped, an open decoder closed.
  session->decoder = 77;
  const auto handler = reinterpret_cast<uintptr_t>(static_cast<IAsyncHandler*>(session.get()));
  session.reset();
  EXPECT_EQ(host.killedTimers, (std::vector<int>{1004, 1005}));
  ASSERT_EQ(host.removedHandlers.size(), 1u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(host.removedHandlers[0]), handler);
  EXPECT_EQ(host.closed, (std::vector<DecoderHandle>{77}));
}

TEST_F(SessionTest, StartRequestsAndOpensTheStream) {
  host.app.volume = 0.5f;
  host.app.useDxva = 1;
  host.app.usmLevel = 4;
  host.app.logDir = "C:\\logs";
  host.app.outputDir = "C:\\out\\";
  Make();
  session->Start(R"({"cuteid":5,"src":"game","vbrname":"sd","playurl":"x?file=42&minjitter=7"})");
  ASSERT_EQ(host.requests.size(), 1u);
  EXPECT_EQ(host.requests[0],
            "http://cgi:1/video_play_url/42?vbrmode=1&kel=SID%40dom&src=game&coplatform=game"
            "&t=1700000&sid=SID&vbrname=sd");
  EXPECT_EQ(host.ReportCount(SessionReport::kStartup), 1);
  EXPECT_EQ(host.events, (std::vector<std::string>{
                             R"({"type":"onGetVbr","current":"hd","list":["hd","sd"]})"}));
  ASSERT_EQ(host.opens.size(), 1u);
  const DecoderOpenValues& v = host.opens[0];
  EXPECT_EQ(v.url, "http://A.cdn/live/sA.flv?k=1");
  EXPECT_EQ(v.user, session.get());
  EXPECT_EQ(v.minJitter, 7);
  EXPECT_EQ(v.maxJitter, 3000);
  EXPECT_EQ(v.useDxva, 1);
  EXPECT_EQ(v.usmLevel, 4);
  EXPECT_EQ(v.logDir, "C:\\logs");
  EXPECT_EQ(v.outputDir, "C:\\out\\");
  EXPECT_FALSE(v.pullMode);
  EXPECT_EQ(host.volumes, (std::vector<std::pair<DecoderHandle, int>>{{100, 127}}));
  EXPECT_EQ(session->decoder, 100);
  EXPECT_EQ(session->state, kStateOpening);
  EXPECT_EQ(session->server, "A.cdn");
  EXPECT_EQ(session->stream, "sA");
  EXPECT_EQ(session->currentCdn, "A");

  // Every play closes the former decoder first.
  session->Play("sd", "B");
  EXPECT_EQ(host.closed, (std::vector<DecoderHandle>{100}));
  EXPECT_TRUE(Has(host.requests.back(), "&vbrname=sd&cdn=B"));
}

TEST_F(SessionTest, FailedPlayUrlRequestsEndTheStreamOnce) {
  const struct {
    const char* what;
    StubAnswer answer;
    int code;
  } cases[] = {
      {"404", {0, 404, R"({"cdn_list":["A","B"],"cdn_sel":"A"})"}, 404},
      {"no answer", {7, 0, ""}, 0},
      {"no HTTP client", {-3, 0, ""}, kStateRequesting},
      {"not an object", {0, 200, "[]"}, 200},
  };
  for (const auto& c : cases) {
    StubSessionHost h;
    h.answer = [&](const std::string&) { return c.answer; };
    ZuPlayer s(&h);
    s.Start("{}");
    EXPECT_EQ(h.streamFailures, 1) << c.what;
    EXPECT_EQ(h.requests.size(), 1u) << c.what;  // never retried
    EXPECT_TRUE(h.opens.empty()) << c.what;
    EXPECT_TRUE(h.events.empty()) << c.what;
    EXPECT_EQ(s.state, kStateFailed) << c.what;
    ASSERT_EQ(h.ReportCount(SessionReport::kLoadError), 1) << c.what;
    EXPECT_EQ(h.reports.back().second, c.code) << c.what;
  }
}

// A request cut short because the player stops (its Stop command is on the way): the play
// ends there, whichever request it was, with no load error, no stream failure and no decoder.
TEST_F(SessionTest, ARequestCutShortByTheStopEndsThePlayQuietly) {
  const StubAnswer cut{kHttpCutShort, 0, ""};
  const StubAnswer pull_answer{0, 200, R"({"cdn_sel":"P","videourl":"http://pull1:81/live/s.flv"})"};
  const struct {
    const char* what;
    bool cut_play_url;  // else the address resolution after it
  } cases[] = {{"play URL", true}, {"address resolution", false}};
  for (const auto& c : cases) {
    StubSessionHost h;
    h.answer = [&](const std::string& url) {
      return c.cut_play_url || url.rfind("http://cgi:1/", 0) != 0 ? cut : pull_answer;
    };
    ZuPlayer s(&h);
    s.Start("{}");
    EXPECT_EQ(h.requests.size(), c.cut_play_url ? 1u : 2u) << c.what;
    EXPECT_EQ(h.streamFailures, 0) << c.what;
    EXPECT_EQ(h.ReportCount(SessionReport::kLoadError), 0) << c.what;
    EXPECT_TRUE(h.opens.empty()) << c.what;
    EXPECT_NE(s.state, kStateFailed) << c.what;
  }
}

TEST_F(SessionTest, AnOverlongRequestIsNotSentCutShort) {
  Make();
  session->Start((R"({"kel":")" + std::string(2100, 'k') + R"("})").c_str());
  EXPECT_TRUE(host.requests.empty());
  EXPECT_EQ(host.streamFailures, 1);
  ASSERT_EQ(host.ReportCount(SessionReport::kLoadError), 1);
  EXPECT_EQ(host.reports.back().second, kStateRequesting);  // as when no HTTP client starts
}

TEST_F(SessionTest, DecoderEventsStateAndFrames) {
  Make();
  session->Start("{}");
  const char pixels[16] = {};
  DecoderFrameCallback(session.get(), pixels, 2, 2);
  Event(R"({"type":"buffingPercentage","value":50})");
  Event(R"({"type":"buffingPercentage","value":"100"})");
  DecoderFrameCallback(session.get(), pixels, 2, 2);
  EXPECT_TRUE(host.frames.empty());  // gated until the buffer is full
  EXPECT_EQ(session->state, kStateOpening);
  EXPECT_EQ(host.ReportCount(SessionReport::kStartPlay), 0);

  Event(R"({"type":"buffingPercentage","value":100})");
  EXPECT_EQ(session->state, kStatePlaying);
  DecoderFrameCallback(session.get(), pixels, 2, 2);
  EXPECT_EQ(host.frames.size(), 1u);
  // Each start of play reports, with an interval report right after.
  ASSERT_GE(host.reports.size(), 3u);
  EXPECT_EQ(host.reports[host.reports.size() - 2].first, SessionReport::kStartPlay);
  EXPECT_EQ(host.reports.back().first, SessionReport::kInterval);

  Event(R"({"type":"onBuffering"})");
  Event(R"({"type":"stopBuffering"})");
  Event(R"({"type":"statistics","kbps":1001})");
  Event(R"({"type":"somethingElse"})");
  Event("not json");
  EXPECT_EQ(host.EventsOfType("buffingPercentage").size(), 3u);
  EXPECT_EQ(host.EventsOfType("onBuffering").size(), 1u);
  EXPECT_EQ(host.EventsOfType("stopBuffering").size(), 1u);
  const auto info = host.EventsOfType("showLiveInfo");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_TRUE(Has(info[0], R"(downloadKBPS: 125\r\n)")) << info[0];
  EXPECT_TRUE(Has(info[0], R"(version: stub-1\r\n)")) << info[0];
  EXPECT_TRUE(host.EventsOfType("somethingElse").empty());

  // The notify callback only queues the text for the worker.
  DecoderNotifyCallback(session.get(), R"({"type":"loadFailed"})");
  ASSERT_EQ(host.posted.size(), 1u);
  EXPECT_EQ(host.posted[0].first, kCallDecoderEvent);
  EXPECT_EQ(static_cast<NotifyAsyncCallbackParam*>(host.posted[0].second)->text,
            R"({"type":"loadFailed"})");
}

TEST_F(SessionTest, FailoverChainUntilNoCdnIsLeft) {
  Make();
  session->Start(R"({"vbrname":"sd"})");
  const size_t events_before = host.events.size();

  Event(R"({"type":"loadFailed"})");  // A fails to load
  EXPECT_TRUE(Has(host.requests.back(), "&vbrname=hd&cdn=B")) << host.requests.back();
  EXPECT_EQ(session->currentCdn, "B");
  EXPECT_EQ(host.opens.back().url, "http://B.cdn/live/sB.flv?k=1");
  Event(R"({"type":"buffingPercentage","value":100})");
  Event(R"({"type":"playFailed"})");  // B fails while playing
  EXPECT_TRUE(Has(host.requests.back(), "&cdn=C"));
  Event(R"({"type":"loadFailed"})");  // and C
  EXPECT_EQ(host.requests.size(), 3u);
  EXPECT_EQ(host.opens.size(), 3u);
  EXPECT_EQ(session->state, kStateFailed);
  EXPECT_EQ(host.streamFailures, 0);  // silent: the game may still refresh
  EXPECT_EQ(host.ReportCount(SessionReport::kLoadError), 2);
  EXPECT_EQ(host.ReportCount(SessionReport::kPlayError), 1);
  EXPECT_EQ(session->cdnFailures,
            (std::map<std::string, int64_t>{{"A", host.now}, {"B", host.now}, {"C", host.now}}));
  // Failure events never reach the game.
  for (size_t i = events_before; i < host.events.size(); ++i) {
    EXPECT_FALSE(Has(host.events[i], "Failed")) << host.events[i];
  }

  // Refresh within the wait asks again without a CDN; after it, the longest-failed one.
  session->Refresh();
  EXPECT_FALSE(Has(host.requests.back(), "cdn=")) << host.requests.back();
  session->state = kStateFailed;
  host.now += 30001;
  session->Refresh();
  EXPECT_TRUE(Has(host.requests.back(), "&cdn=A")) << host.requests.back();
}

TEST_F(SessionTest, EventsOfAClosedDecoderAreDropped) {
  Make();
  session->Start("{}");
  // Queued by A's decoder, then the game changes the VBR before the worker gets to them.
  DecoderNotifyCallback(session.get(), R"({"type":"loadFailed"})");
  DecoderNotifyCallback(session.get(), R"({"type":"buffingPercentage","value":100})");
  session->Play("sd", "B");
  DecoderNotifyCallback(session.get(), R"({"type":"onBuffering"})");
  ASSERT_EQ(host.posted.size(), 3u);
  const size_t events_before = host.events.size();
  for (auto& p : host.posted) session->OnAsync(10001, p.first, p.second);
  // A's failure marks no CDN and asks for nothing; its full buffer opens no gate for B.
  EXPECT_TRUE(session->cdnFailures.empty());
  EXPECT_EQ(host.requests.size(), 2u);
  EXPECT_EQ(session->state, kStateOpening);
  EXPECT_EQ(std::vector<std::string>(host.events.begin() + events_before, host.events.end()),
            (std::vector<std::string>{R"({"type":"onBuffering"})"}));
}

TEST_F(SessionTest, FailuresWithoutACdn) {
  host.answer = [](const std::string&) {
    return StubAnswer{0, 200, R"({"videourl":"http://h/live/s.flv"})"};
  };
  Make();
  session->Start("{}");
  Event(R"({"type":"playFailed"})");
  EXPECT_EQ(session->state, kStateFailed);
  EXPECT_EQ(host.streamFailures, 0);
  Event(R"({"type":"loadFailed"})");
  EXPECT_EQ(host.streamFailures, 1);
  EXPECT_EQ(host.requests.size(), 1u);
}

// The decoder refuses the open, A's after telling of a load failure: a refusal is a load
// failure, taken up on the worker's next turn, and the refused decoder's own event is none.
// With no CDN left the game hears once that the stream failed, whichever way it ran out.
TEST_F(SessionTest, ARefusedOpenIsALoadFailure) {
  host.nextDecoder = 0;
  host.onOpen = [this](const DecoderOpenValues& values, DecoderHandle) {
    if (Has(values.url, "//A.")) DecoderNotifyCallback(session.get(), R"({"type":"loadFailed"})");
  };
  host.answer = [](const std::string& url) { return Service(url, R"(["A","B"])"); };
  // Runs what the session posted to the worker since the last run, in order, as the worker
  // would (what a run posts is run too).
  size_t ran = 0;
  auto run_posted = [&] {
    for (; ran < host.posted.size(); ++ran) {
      session->OnAsync(10001, host.posted[ran].first, host.posted[ran].second);
    }
  };
  Make();
  session->Start("{}");
  ASSERT_EQ(host.opens.size(), 1u);
  EXPECT_EQ(session->state, kStateOpening);  // nothing more in the same turn
  run_posted();
  EXPECT_EQ(host.opens.size(), 2u);
  EXPECT_TRUE(Has(host.requests.back(), "&vbrname=hd&cdn=B")) << host.requests.back();
  EXPECT_EQ(session->state, kStateFailed);
  EXPECT_EQ(host.ReportCount(SessionReport::kLoadError), 2);
  EXPECT_EQ(host.streamFailures, 1);
  EXPECT_EQ(session->cdnFailures,
            (std::map<std::string, int64_t>{{"A", host.now}, {"B", host.now}}));

  // A refresh that is refused again fails again, and tells the game no second time.
  session->Refresh();
  run_posted();
  EXPECT_EQ(session->state, kStateFailed);
  EXPECT_EQ(host.streamFailures, 1);

  // A refusal of a play the game has replaced since is dropped.
  host.nextDecoder = 0;
  session->Play("sd", "B");
  host.nextDecoder = 200;
  session->Play("sd", "B");
  const size_t opens = host.opens.size();
  run_posted();
  EXPECT_EQ(host.opens.size(), opens);
  EXPECT_EQ(session->decoder, 200);
  EXPECT_EQ(session->state, kStateOpening);
}

TEST_F(SessionTest, RefreshWhileRequestingChangesNothing) {
  Make();
  session->state = kStateRequesting;
  session->Refresh();
  EXPECT_TRUE(host.requests.empty());
}

TEST_F(SessionTest, OnlyTheExactRkGoesPeerToPeer) {
  for (const auto& c : {std::make_pair("rk", false), std::make_pair("rkx", true),
                        std::make_pair("RK", true)}) {
    StubSessionHost h;
    h.answer = [&](const std::string&) {
      return StubAnswer{0, 200,
                        std::string(R"({"cdn_sel":")") + c.first +
                            R"(","videourl":"http://p/live/s.flv?x=1"})"};
    };
    ZuPlayer s(&h);
    s.Start("{}");
    // "rk" opens the decoder in pull mode, fed by the P2P layer.
    ASSERT_EQ(h.opens.size(), 1u) << c.first;
    EXPECT_EQ(h.opens[0].pullMode, !c.second) << c.first;
    EXPECT_EQ(s.stream, "s") << c.first;
  }
}

TEST_F(SessionTest, PullUrlsAreResolvedFirst) {
  const struct {
    const char* what;
    const char* multiply;  // the answer's "multiplyIpReq"
    StubAnswer pull;
    const char* last_host;
    const char* resolve;
    const char* opened;
  } cases[] = {
      {"address list", "0",
       {0, 200, "http://1.1.1.1/2.2.2.2/cdn.host/live/s.flv?k=1\r\n"}, "1.1.1.1",
       "http://pull1:81/live/s.flv?ws_getip=1", "http://2.2.2.2/cdn.host/live/s.flv?k=1"},
      {"plain answer, any status", "1", {0, 500, "\nnot a url\r\n"}, "",
       "http://pull1:81/live/s.flv?get_url=1", "not a url"},
      {"empty answer", "1", {0, 200, "\r\n"}, "", "http://pull1:81/live/s.flv?get_url=1",
       "http://pull1:81/live/s.flv"},
      {"no answer", "0", {7, 0, ""}, "", "http://pull1:81/live/s.flv?ws_getip=1",
       "http://pull1:81/live/s.flv"},
  };
  for (const auto& c : cases) {
    StubSessionHost h;
    h.answer = [&](const std::string& url) {
      if (url.rfind("http://cgi:1/", 0) == 0) {
        return StubAnswer{0, 200,
                          std::string(R"({"cdn_sel":"P","videourl":"http://pull1:81/live/s.flv",)"
                                      R"("multiplyIpReq":)") +
                              c.multiply + "}"};
      }
      return c.pull;
    };
    ZuPlayer s(&h);
    s.lastHost = c.last_host;
    s.Start("{}");
    ASSERT_EQ(h.requests.size(), 2u) << c.what;
    EXPECT_EQ(h.requests[1], c.resolve) << c.what;
    ASSERT_EQ(h.opens.size(), 1u) << c.what;
    EXPECT_EQ(h.opens[0].url, c.opened) << c.what;
  }

  // A stream on another host is opened as it is.
  host.answer = [](const std::string&) {
    return StubAnswer{0, 200, R"({"videourl":"http://pull3:83/live/s.flv"})"};
  };
  Make();
  session->Start("{}");
  EXPECT_EQ(host.requests.size(), 1u);
}

}  // namespace

// The session's six trace texts value by value, and which road each takes: HTTP through the
// task service, the control link, or both, by the link's state and the server's two flags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "live_settings.h"
#include "server_config.h"
#include "session/session_fields.h"
#include "session/session_reports.h"
#include "task_service.h"
#include "trace_report.h"
#include "vlink/net_stream.h"
#include "vlink/net_stream_trace_link.h"
#include "vlink_control.h"

namespace {

const std::string kHost = LIVE_CGI_HOST;

// Each value is distinct so every field can be found in the expected texts; totalSize 5000 against
// lastTotalSize 3000 gives the first heart-beat's bytesloaded=2000.
void Fill(SessionFields& f) {
  f.startTime = 1700000000;
  f.src = "pcsdk";
  f.kel = "K";
  f.desc = "D";
  f.platform = "P";
  f.mac = "AA-BB";
  f.clientType = 2;
  f.vxid = 7;
  f.file = 123;
  f.anchorUid = 9;
  f.templateType = 3;
  f.roomId = 11;
  f.subId = 12;
  f.gameType = 13;
  f.vbrSel = 4;
  f.currentCdn = "cdnA";
  f.server = "srv";
  f.stream = "st";
  f.connWait = 2.9;
  f.bufCnt = 5;
  f.bufSum = 1500;
  f.forward = 6;
  f.bufPre = 250;
  f.gBufCnt = 8;
  f.gBufSum = 12340;
  f.gForward = 10;
  f.statState = 3;
  f.bufLen = 999;
  f.kbps = 800;
  f.playTime = 60;
  f.replayBufTime = 2000;
  f.totalSize = 5000;
  f.lastTotalSize = 3000;
}

TEST(SessionReportTexts, EachTextValueByValue) {
  SessionFields f;
  Fill(f);
  // sdk_ver and os_name are not set by Fill, yet every text is expected to end its ids with them.
  const std::string tail_ids = "client_no=S1 mac_addr=AA-BB sdk_ver=110113 os_name=windows platform=P";
  // The start-up text is expected with an empty server=, version=2.0 and a fixed type=1, while
  // ver= carries 110113.
  EXPECT_EQ(MakeStartupTrace(f, "S1"),
            "[TRACE] (PLAYER_STARTUP) sid=S1 startup=1700000000 ver=110113 src=pcsdk server= "
            "version=2.0 client_type=2 anchor_uid=9 " + tail_ids + " kel=K vxid=7 video_vxid=123 "
            "template_type=3 room_id=11 sub_id=12 type=1 game_type=13 desc=D");
  // connWait 2.9 is expected as connwait=2, cut rather than rounded; buf1st= stays empty.
  EXPECT_EQ(MakeStartPlayTrace(f, "S1"),
            "[TRACE] (PLAYER_STARTPLAY) sid=S1 addr=" + kHost + "/redirect/video/123 vbr=4 buf1st= "
            "connwait=2 code=200 stagevideo=false src=pcsdk server=srv version=110113 cdn=cdnA "
            "stream=st kel=K vxid=7 video_vxid=123 client_type=2 anchor_uid=9 " + tail_ids +
            " template_type=3 room_id=11 sub_id=12 game_type=13 desc=D");
  // Millisecond fields are expected in seconds with two decimals: bufPre 250 gives 0.25, bufSum
  // 1500 gives 1.50, bufLen 999 gives 1.00, gBufSum 12340 gives 12.34; reconn and greconn are 0
  // with no field set.
  EXPECT_EQ(MakeIntervalTrace(f, "S1"),
            "[TRACE] (PLAYER_INTERVAL) sid=S1 live=1 addr=" + kHost + "/redirect/video/123 "
            "state=3 bufpre=0.25 bufsum=1.50 reconn=0 forward=6 bufcnt=5 buflen=1.00 "
            "buftime=2.00 kbps=800 playtime=60 gbufcnt=8 gbufsum=12.34 greconn=0 gforward=10 "
            "src=pcsdk server=srv version=110113 cdn=cdnA vbr=4 stream=st kel=K vxid=7 "
            "video_vxid=123 client_type=2 anchor_uid=9 " + tail_ids +
            " template_type=3 room_id=11 sub_id=12 type=1 game_type=13 desc=D");
  // code= is the third argument, not a field.
  EXPECT_EQ(MakeLoadErrorTrace(f, "S1", 404),
            "[TRACE] (PLAYER_LOADERROR) sid=S1 addr=" + kHost + "/redirect/video/123 connwait=2 "
            "code=404 ver=110113 src=pcsdk server=srv version=2.0 cdn=cdnA vbr=4 stream=st "
            "vxid=7 video_vxid=123 client_type=2 anchor_uid=9 " + tail_ids +
            " template_type=3 room_id=11 sub_id=12 game_type=13 desc=D");
  // The play-error text is expected with code=0 and without video_vxid or game_type.
  EXPECT_EQ(MakePlayErrorTrace(f, "S1"),
            "[TRACE] (PLAYER_PLAYERROR) sid=S1 addr=" + kHost + "/redirect/video/123 connwait=2 "
            "code=0 ver=110113 src=pcsdk server=srv version=2.0 cdn=cdnA vbr=4 stream=st vxid=7 "
            "client_type=2 anchor_uid=9 " + tail_ids +
            " template_type=3 room_id=11 sub_id=12 desc=D");
  // The heart-beat counts the bytes since the previous one.
  EXPECT_EQ(MakeHeartBeatTrace(f, "S1"), "[TRACE] (PLAYER_HEART_BEAT) sid=S1 video_vxid=123 "
            "src=pcsdk bytesloaded=2000 client_type=2 anchor_uid=9 " + tail_ids);
  // The heart-beat stores totalSize as the new lastTotalSize, so the next call computes 5000 -
  // 5000 = 0.
  EXPECT_EQ(f.lastTotalSize, 5000);
  EXPECT_EQ(MakeHeartBeatTrace(f, "S1"), "[TRACE] (PLAYER_HEART_BEAT) sid=S1 video_vxid=123 "
            "src=pcsdk bytesloaded=0 client_type=2 anchor_uid=9 " + tail_ids);
}

TEST(SessionReportTexts, TooLongIsNotSentCut) {
  SessionFields f;
  Fill(f);
  f.desc = std::string(1100, 'd');
  EXPECT_EQ(MakeStartPlayTrace(f, "S1"), "");  // 1023 characters at most
  EXPECT_NE(MakeIntervalTrace(f, "S1"), "");   // 2047
  // At 2100 characters even the start-up text passes its bound and comes back empty.
  f.desc = std::string(2100, 'd');
  EXPECT_EQ(MakeStartupTrace(f, "S1"), "");
}

// RecordPost stands in for the HTTP road: every text SessionReports posts lands here, and the list
// is cleared before each Send.
std::vector<std::string> g_posts;
void RecordPost(const char* text) { g_posts.push_back(text); }

TEST(SessionReportRoads, ByLinkStateAndServerFlags) {
  struct Case {
    const char* name;
    SessionReport kind;
    bool verified;
    int if_failed, always;
    bool http;
    // Expected roads per case: load and play errors never go on the link; a refused interval falls
    // back to HTTP only when if_failed is set; a heart-beat with always set goes both ways; a
    // start-up before the link waits in the queue as well as going by HTTP.
    int link_cmd;  // 0: nothing on the link
  } cases[] = {
      {"interval refused, fallback", SessionReport::kInterval, false, 1, 0, true, 0},
      {"interval refused, no fallback", SessionReport::kInterval, false, 0, 0, false, 0},
      {"interval over the link only", SessionReport::kInterval, true, 1, 0, false, 789},
      {"heart-beat both ways", SessionReport::kHeartBeat, true, 0, 1, true, 802},
      {"heart-beat refused, always", SessionReport::kHeartBeat, false, 0, 1, true, 0},
      {"start-up queued before the link", SessionReport::kStartup, false, 0, 0, true, 791},
      {"start-play", SessionReport::kStartPlay, true, 0, 0, true, 790},
      {"load error: HTTP only", SessionReport::kLoadError, true, 1, 1, true, 0},
      {"play error: HTTP only", SessionReport::kPlayError, false, 1, 1, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VlinkServer server;
    // The list's last two numbers set httpIfFailed and httpAlways for this case.
    ASSERT_TRUE(server.Open("{\"servers\": [[\"127.0.0.1\", \"vlink\", " +
                            std::to_string(c.if_failed) + ", " + std::to_string(c.always) + "]]}"));
    GetServerConfig().cgiHost = server.HttpHost();
    GetServerConfig().reportUrl = "http://" + server.HttpHost() + "/query";
    NetStream link("127.0.0.1", LIVE_VLINK_KEY_OFFSET);
    // Only the poll and sleep periods are shortened; the reply waits and the retry pause keep
    // their defaults.
    NetStreamTimings fast;
    fast.loopSleepMs = 10;
    fast.connectPollMs = 10;
    fast.replyPollMs = 5;
    link.SetTimings(fast);
    if (c.verified) {
      ASSERT_TRUE(link.Start("S1", 7));
      ASSERT_TRUE(server.WaitFor([&](const VlinkLog&) { return link.IsVerified(); }));
    } else {
      // FetchServers fills Current() with the case's flags without connecting, so Send chooses its
      // road from them while the link is down.
      link.FetchServers();  // the flags of the server the link would use
    }
    NetStreamTraceLink trace_link(link);
    SessionReports reports(RecordPost, &trace_link);
    SessionFields f;
    Fill(f);
    g_posts.clear();
    // 404 is read only by the load-error text.
    reports.Send(c.kind, f, "S1", 404);
    EXPECT_EQ(g_posts.size(), c.http ? 1u : 0u);

    // A marker queued after the report shows whether the report went before it.
    link.QueueTrace(kTracePlayerStartup, "marker");
    // In the unverified cases the link starts only now, so a start-up queued before it must still
    // arrive ahead of the marker.
    if (!c.verified) {
      ASSERT_TRUE(link.Start("S1", 7));
    }
    ASSERT_TRUE(server.WaitFor([](const VlinkLog& log) {
      for (const std::string& p : PacketsIn(log)) {
        if (p.find("\"data\":\"marker\"") != std::string::npos) return true;
      }
      return false;
    }));
    link.Stop();
    std::vector<std::string> sent;
    // serviceid 768 picks out the trace packets; without the marker, what remains is what the
    // report itself put on the link.
    for (const std::string& p : PacketsIn(server.Log())) {
      if (p.find("\"serviceid\":768") != std::string::npos && p.find("marker") == std::string::npos)
        sent.push_back(p);
    }
    if (c.link_cmd == 0) {
      EXPECT_EQ(sent.size(), 0u);
    } else {
      ASSERT_EQ(sent.size(), 1u);
      // Every command number here has three digits, so the first 11 characters are exactly
      // {"cmd":NNN,.
      EXPECT_EQ(sent[0].substr(0, 11), "{\"cmd\":" + std::to_string(c.link_cmd) + ",");
      EXPECT_NE(sent[0].find("\"data\":\"[TRACE] (PLAYER_"), std::string::npos);
    }
  }
}

TEST(SessionReportRoads, HttpReportGoesThroughTheTaskService) {
  VlinkServer server;
  ASSERT_TRUE(server.Open("{}"));
  GetServerConfig().reportUrl = "http://" + server.HttpHost() + "/query";
  // With no task service set, the text is dropped and nothing reaches the server.
  PostTraceReport("[TRACE] no service yet");  // dropped, not crashed
  {
    TaskService service;
    SetTaskService(&service);
    // The & and % must arrive unchanged, so the text is encoded into the query on the way.
    PostTraceReport("[TRACE] (PLAYER_LOADERROR) sid=a b&c=100%");
    EXPECT_TRUE(server.WaitFor([](const VlinkLog& log) { return HttpContents(log).size() == 1; }));
    // The service is unset before it is destroyed at the end of this block.
    SetTaskService(nullptr);
  }
  std::vector<std::string> contents = HttpContents(server.Log());
  ASSERT_EQ(contents.size(), 1u);
  EXPECT_EQ(contents[0], "[TRACE] (PLAYER_LOADERROR) sid=a b&c=100%");
}

}  // namespace

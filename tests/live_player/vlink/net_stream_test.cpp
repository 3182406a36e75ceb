// The control link against vlink_server.py: the exact request texts, the key exchange with
// the shared key offset, traces queued before verification, the server list, reconnection
// after every kind of failure, and Stop during the pause between attempts.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <memory>
#include <string>

#include "live_settings.h"
#include "server_config.h"
#include "vlink/net_stream.h"
#include "vlink_control.h"

namespace {

NetStreamTimings FastTimings() {
  NetStreamTimings t;
  t.retryPauseMs = 300;
  t.loopSleepMs = 10;
  t.connectPollMs = 10;
  t.replyPollMs = 5;
  // The waits stay generous: tests run side by side, a loaded machine answers slowly, and a
  // reply or heartbeat that merely came late would count as a failure of the link.
  t.replyWaitMs = 1500;
  t.heartbeatEveryMs = 200;
  t.heartbeatTimeoutMs = 4000;
  return t;
}

bool HasCmd(const std::string& text, int cmd) {
  cJSON* json = cJSON_Parse(text.c_str());
  cJSON* item = json ? cJSON_GetObjectItem(json, "cmd") : nullptr;
  bool yes = item != nullptr && cJSON_IsNumber(item) && item->valueint == cmd;
  cJSON_Delete(json);
  return yes;
}

int CountCmd(const std::vector<std::string>& packets, int cmd) {
  int n = 0;
  for (const std::string& p : packets) n += HasCmd(p, cmd) ? 1 : 0;
  return n;
}

class Link : public ::testing::Test {
 protected:
  void Open(const std::string& script) {
    ASSERT_TRUE(server_.Open(script)) << "vlink_server.py is not running (ctest fixture "
                                         "vlink_server starts it)";
    GetServerConfig().cgiHost = server_.HttpHost();
    GetServerConfig().reportUrl = "http://" + server_.HttpHost() + "/query";
  }

  VlinkServer server_;
};

TEST_F(Link, FirstConnectionTextsKeysAndQueuedTraces) {
  Open("{}");
  NetStream link("127.0.0.1", LIVE_VLINK_KEY_OFFSET);
  link.SetTimings(FastTimings());
  // Start-up texts wait in the queue while there is no link; periodic ones are refused.
  EXPECT_TRUE(link.QueueTrace(kTracePlayerStartup, "[TRACE] (PLAYER_STARTUP) sid=a b=\"c\""));
  EXPECT_FALSE(link.QueueTrace(kTracePlayerInterval, "[TRACE] (PLAYER_INTERVAL)"));
  ASSERT_TRUE(link.Start("s\"id\\1", 77));
  ASSERT_TRUE(server_.WaitFor([](const VlinkLog& log) { return PacketsIn(log).size() >= 4; }));
  ASSERT_TRUE(link.IsVerified());
  EXPECT_TRUE(link.QueueTrace(kTracePlayerHeartBeat, "[TRACE] (PLAYER_HEART_BEAT)"));
  ASSERT_TRUE(server_.WaitFor([](const VlinkLog& log) {
    return CountCmd(PacketsIn(log), kTracePlayerHeartBeat) == 1;
  }));
  link.Stop();

  VlinkLog log = server_.Log();
  std::vector<VlinkLogEntry> in;
  for (const VlinkLogEntry& e : log) {
    if (e.dir == "in") in.push_back(e);
  }
  ASSERT_GE(in.size(), 4u);
  EXPECT_EQ(in[0].text, "{\"context\": 0, \"cmd\": 262}");
  EXPECT_FALSE(in[0].encrypted);
  // The server decrypted this with its own RC4 keyed by "exchange" plus the shared offset.
  EXPECT_EQ(in[1].text, "{\"context\": 0, \"cmd\": 257, \"identity\": \"player\", "
                        "\"sid\": \"s\\\"id\\\\1\", \"vxid\": 77}");
  EXPECT_TRUE(in[1].encrypted);
  EXPECT_EQ(in[2].text.substr(0, 21), "{\"cmd\":791,\"context\":");
  EXPECT_NE(in[2].text.find(",\"serviceid\":768,\"data\":\"[TRACE] (PLAYER_STARTUP) sid=a "
                            "b=\\\"c\\\"\"}"),
            std::string::npos);
  EXPECT_EQ(in[3].text.substr(0, 21), "{\"cmd\":256,\"context\":");
  EXPECT_EQ(CountCmd(PacketsIn(log), kTracePlayerHeartBeat), 1);
  EXPECT_EQ(CountCmd(PacketsIn(log), kTracePlayerInterval), 0);

  ASSERT_EQ(CountHttp(log, "/appsvrinfo_byplayer"), 1);
  for (const VlinkLogEntry& e : log) {
    if (e.http != "/appsvrinfo_byplayer") continue;
    EXPECT_EQ(e.query.at("version"), "110113");
    EXPECT_EQ(e.query.at("platform"), "pc");
    EXPECT_EQ(e.query.at("src"), "vxplayer");
    EXPECT_EQ(e.query.at("zelnik"), "1");
    EXPECT_FALSE(e.query.at("t").empty());
  }
  std::string where = "vxid=77 version=110113 ip=127.0.0.1 port=" +
                      std::to_string(server_.VlinkPort()) + " httpIfFailed=1 httpAlways=1";
  std::vector<std::string> reports = HttpContents(log);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], "[TRACE] (PLAYER_VIDEOLINK) type=CONNECTING " + where);
  EXPECT_EQ(reports[1], "[TRACE] (PLAYER_VIDEOLINK) type=CONNECTED " + where);
}

TEST_F(Link, KeyIsExchangeTextPlusOffset) {
  EXPECT_EQ(NetStream::LinkKey("ab\xe0", 0x25), std::string("\x86\x87\x05", 3));
  EXPECT_EQ(NetStream::LinkKey("", 0x25), "");
}

TEST_F(Link, ReconnectsAfterEachFailureAndTheNewLinkStays) {
  // timeout_report: whether the heartbeat time-out is reported (-1: either, as it depends
  // on how long the failed attempt's reply waits took).
  struct Case { const char* name; const char* first; int timeout_report; } cases[] = {
      {"code 1", "{\"code\": 1}", 0},
      {"peer close", "{\"close_after\": 3}", 0},
      {"broken header", "{\"broken_header_after\": 2}", 0},
      {"no heartbeat answers", "{\"heartbeat\": false}", 1},
      {"no key, then silence", "{\"exchange\": null, \"verify_reply\": false}", -1},
      {"closed at once", "{\"refuse\": true}", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VlinkServer server;
    ASSERT_TRUE(server.Open(std::string("{\"connections\": [") + c.first + ", {}]}"));
    GetServerConfig().cgiHost = server.HttpHost();
    GetServerConfig().reportUrl = "http://" + server.HttpHost() + "/query";
    NetStream link("127.0.0.1", LIVE_VLINK_KEY_OFFSET);
    link.SetTimings(FastTimings());
    ASSERT_TRUE(link.Start("sid", 5));
    // The second connection verifies and its heartbeats are answered.
    ASSERT_TRUE(server.WaitFor([](const VlinkLog& log) {
      return CountCmd(PacketsIn(log, 1), 256) >= 1;
    }));
    // Well past the time-out, the second link is still the only other one.
    ::Sleep(FastTimings().heartbeatTimeoutMs + 500);
    EXPECT_TRUE(link.IsVerified());
    link.Stop();
    VlinkLog log = server.Log();
    EXPECT_EQ(CountEvents(log, "accept"), 2);
    EXPECT_EQ(CountHttp(log, "/appsvrinfo_byplayer"), 2);  // a fresh list for each attempt
    bool reported = false;
    for (const std::string& r : HttpContents(log)) {
      reported |= r == "[TRACE] (PLAYER_VIDEOLINK) type=HTTIMEOUT vxid=5 version=110113 "
                       "ip=127.0.0.1 port=" + std::to_string(server.VlinkPort());
    }
    if (c.timeout_report >= 0) {
      EXPECT_EQ(reported, c.timeout_report == 1);
    }
  }
}

TEST_F(Link, ServerListAnswers) {
  struct Case {
    const char* servers;
    int count;
    bool own_port;  // else the default port 6000
    int if_failed;
    int always;
  } cases[] = {
      {"[[\"127.0.0.1\", \"vlink\", 0, 1]]", 1, true, 0, 1},
      {"[[\"127.0.0.1\", \"vlink\"]]", 1, true, 1, 1},
      {"[[\"127.0.0.1\", \"vlink\", \"x\", 0]]", 1, true, 1, 0},
      {"[[\"\", \"vlink\", 0, 0], [\"127.0.0.1\", 0, 0, 0], \"junk\", [\"127.0.0.1\"], "
       "[5, \"vlink\", 0, 0]]",
       0, false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.servers);
    VlinkServer server;
    ASSERT_TRUE(server.Open(std::string("{\"servers\": ") + c.servers + "}"));
    GetServerConfig().cgiHost = server.HttpHost();
    NetStream link("127.0.0.1", LIVE_VLINK_KEY_OFFSET);
    link.FetchServers();
    EXPECT_EQ(static_cast<int>(link.Servers().size()), c.count);
    ServerEntry current = link.Current();
    EXPECT_EQ(current.address, "127.0.0.1");
    EXPECT_EQ(current.port, c.own_port ? server.VlinkPort() : kVlinkDefaultPort);
    EXPECT_EQ(current.httpIfFailed, c.if_failed);
    EXPECT_EQ(current.httpAlways, c.always);

    // A request that fails keeps the list it had.
    GetServerConfig().cgiHost = "127.0.0.1:1";
    link.FetchServers();
    EXPECT_EQ(static_cast<int>(link.Servers().size()), c.count);
  }
}

TEST_F(Link, StopDuringThePauseReturnsAtOnce) {
  // The real 60-second pause: Stop must not wait it out.
  Open("{\"connections\": [{\"code\": 1}]}");
  NetStream link("127.0.0.1", LIVE_VLINK_KEY_OFFSET);
  ASSERT_TRUE(link.Start("sid", 1));
  // The refused link is closed just before the pause begins.
  ASSERT_TRUE(server_.WaitFor([](const VlinkLog& log) { return CountEvents(log, "closed") >= 1; }));
  DWORD start = ::GetTickCount();
  link.Stop();
  EXPECT_LT(::GetTickCount() - start, 5000u);
  EXPECT_FALSE(link.IsRunning());
  EXPECT_EQ(CountEvents(server_.Log(), "accept"), 1);
}

}  // namespace

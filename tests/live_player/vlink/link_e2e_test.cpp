// LorvexApp as a process with the real session, the stand-in decoder, the web-service
// stand-in and the vlink server: the link is made and verified with the application's sid
// and cuteid, and the session's texts leave by the roads the server's flags choose, in the
// order the session made them, the same text on both roads.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "helpers/text_util.h"
#include "live_app_fixture.h"
#include "live_test_env.h"
#include "loopback_peer.h"
#include "player_driver.h"
#include "test_speed.h"
#include "vlink_control.h"

namespace {

using live_test::LiveAppFolder;
using live_test::WebServiceFake;

// The session's own texts, not the link's.
bool IsSessionText(const std::string& text) {
  return text.rfind("[TRACE] (PLAYER_", 0) == 0 && text.find("PLAYER_VIDEOLINK") == std::string::npos;
}

std::string Kind(const std::string& text) {
  size_t open = text.find('(');
  size_t close = text.find(')');
  return open == std::string::npos || close == std::string::npos
             ? text
             : text.substr(open + 1, close - open - 1);
}

struct LinkTrace {
  int cmd;
  std::string data;
};

std::vector<LinkTrace> LinkTraces(const VlinkLog& log) {
  std::vector<LinkTrace> out;
  for (const std::string& packet : PacketsIn(log)) {
    cJSON* json = cJSON_Parse(packet.c_str());
    cJSON* cmd = cJSON_GetObjectItem(json, "cmd");
    cJSON* data = cJSON_GetObjectItem(json, "data");
    if (cJSON_IsNumber(cmd) && cJSON_IsString(data)) out.push_back({cmd->valueint, data->valuestring});
    cJSON_Delete(json);
  }
  return out;
}

TEST(LinkEndToEnd, SessionTextsOverTheLinkAndHttp) {
  VlinkServer vlink;
  ASSERT_TRUE(vlink.Open("{}")) << "vlink_server.py is not running";
  WebServiceFake web;
  ASSERT_TRUE(web.Ok());
  // The server list names the vlink server: HTTP only for what the link refuses. The play
  // URL's answer waits so that the link is verified before the session's first interval text.
  ASSERT_TRUE(web.SetRoutes(
      "{\"/appsvrinfo_byplayer\": {\"json\": {\"svrAddrList\": [[\"127.0.0.1\", " +
      std::to_string(vlink.VlinkPort()) + ", 1, 0]]}},"
      "\"/video_play_url/*\": {\"delay\": 3, \"json\": {\"roomId\": 5, \"subId\": 6, "
      "\"anchor_uid\": 7, \"gametype\": \"1\", \"vbrname_list\": [\"hd\"], \"vbrname_sel\": \"hd\", "
      "\"vbr_sel\": 0, \"cdn_list\": [\"ws\"], \"cdn_sel\": \"ws\", \"multiplyIpReq\": 1, "
      "\"videourl\": \"zelnik:live?frames=50&width=160&height=90&fps=25\"}}}"));
  LiveAppFolder app;
  kit_test::PlayerDriver driver;
  ASSERT_TRUE(driver.StartPlayer(
      app.Exe(), live_test::PlayUrlVideoInfo(web, 321, ",\"sid\":\"e2e-sid\",\"cuteid\":4242")));
  bool interval_seen = vlink.WaitFor([](const VlinkLog& log) {
    for (const LinkTrace& t : LinkTraces(log)) {
      if (t.cmd == 789) return true;
    }
    return false;
  }, 60000);
  driver.Command("Stop", "");
  EXPECT_EQ(driver.WaitExit(30000), 0);
  ASSERT_TRUE(interval_seen);

  VlinkLog log = vlink.Log();
  std::vector<std::string> in = PacketsIn(log);
  ASSERT_GE(in.size(), 2u);
  EXPECT_EQ(in[1], "{\"context\": 0, \"cmd\": 257, \"identity\": \"player\", \"sid\": \"e2e-sid\", "
                   "\"vxid\": 4242}");

  // Over the link: start-up (queued before the link was up), start-play, interval.
  std::vector<LinkTrace> traces = LinkTraces(log);
  ASSERT_EQ(traces.size(), 3u);
  EXPECT_EQ(traces[0].cmd, 791);
  EXPECT_EQ(traces[1].cmd, 790);
  EXPECT_EQ(traces[2].cmd, 789);
  EXPECT_EQ(Kind(traces[0].data), "PLAYER_STARTUP");
  EXPECT_EQ(Kind(traces[1].data), "PLAYER_STARTPLAY");
  EXPECT_EQ(Kind(traces[2].data), "PLAYER_INTERVAL");
  EXPECT_EQ(traces[0].data.rfind("[TRACE] (PLAYER_STARTUP) sid=e2e-sid startup=", 0), 0u);
  EXPECT_NE(traces[1].data.find("/redirect/video/321 vbr=0 buf1st= "), std::string::npos);
  EXPECT_NE(traces[1].data.find(" code=200 stagevideo=false "), std::string::npos);
  EXPECT_NE(traces[2].data.find(" room_id=5 sub_id=6 "), std::string::npos);

  // Over HTTP: the link's own two texts, and the session's start-up and start-play; the
  // interval went over the verified link only (httpAlways 0).
  std::vector<std::string> link_texts, session_texts;
  for (const std::string& request : web.RequestsTo("/query")) {
    size_t at = request.find("&content=");
    if (at == std::string::npos) continue;
    std::string text = UrlDecode(request.substr(at + 9));
    (IsSessionText(text) ? session_texts : link_texts).push_back(text);
  }
  ASSERT_EQ(session_texts.size(), 2u);
  EXPECT_EQ(session_texts[0], traces[0].data);
  EXPECT_EQ(session_texts[1], traces[1].data);
  ASSERT_GE(link_texts.size(), 2u);
  const std::string where = "vxid=4242 version=110113 ip=127.0.0.1 port=" +
                            std::to_string(vlink.VlinkPort()) + " httpIfFailed=1 httpAlways=0";
  EXPECT_EQ(link_texts[0], "[TRACE] (PLAYER_VIDEOLINK) type=CONNECTING " + where);
  EXPECT_EQ(link_texts[1], "[TRACE] (PLAYER_VIDEOLINK) type=CONNECTED " + where);
}

// A control server that answers the player with one packet that never ends: the link takes
// no more of it than its bounds, fails as a broken link does, and the player stops as always.
TEST(LinkEndToEnd, AnEndlessStreamFailsTheLinkEarly) {
  LoopbackPeer control;
  WebServiceFake web;
  ASSERT_TRUE(web.Ok());
  ASSERT_TRUE(web.SetRoutes("{\"/appsvrinfo_byplayer\": {\"json\": {\"svrAddrList\": "
                            "[[\"127.0.0.1\", " + std::to_string(control.Port()) + ", 1, 1]]}}}"));
  LiveAppFolder app;
  kit_test::PlayerDriver driver;
  ASSERT_TRUE(driver.StartPlayer(app.Exe(), live_test::PlayUrlVideoInfo(web, 5, ",\"sid\":\"s\"")));
  ASSERT_TRUE(control.Accept(kit_test::Scaled(30000)));
  // A length of about 2 GB, then bytes for as long as the player takes them (up to a
  // limit far past any bound, so the test ends either way).
  const std::string chunk(1 << 20, 'x');
  long long sent = 0;
  bool open = control.Send(std::string("\xF0\xFF\xFF\x7F", 4));
  while (open && sent < (512LL << 20)) {
    open = control.Send(chunk);
    if (open) sent += static_cast<long long>(chunk.size());
  }
  EXPECT_FALSE(open) << "the player took all of it";
  EXPECT_LT(sent, 64LL << 20);
  driver.Command("Stop", "");
  EXPECT_EQ(driver.WaitExit(kit_test::Scaled(30000)), 0);
}

}  // namespace

// The decoder's statistics and the "showLiveInfo" text made from them.
#include <gtest/gtest.h>

#include <string>

#include "base/json_guard.h"
#include "live_info.h"

namespace {

// StoreDecoderStatistics returns false for event types it does not store.
bool Store(const char* type, const char* json, SessionFields& s) {
  ScopedJson event(cJSON_Parse(json));
  return StoreDecoderStatistics(type, event.Get(), s);
}

// The text derives its values: conn_wait 1234567 becomes 1.234567 and prints as "1.23", kbps 1001
// divided by 8 prints as 125, and "ip" is the server up to ":". The jitter, period and fwdexttime
// values come from no event here.
TEST(LiveInfo, StatisticsAndTheText) {
  SessionFields s;
  s.currentCdn = "ws";
  s.server = "10.0.0.1:8080";
  ASSERT_TRUE(Store("statistics",
                    R"({"bufpre":1,"gbufcnt":2,"gbufsum":3,"gforward":4,"gdropframe":5,)"
                    R"("buflen":6,"kbps":1001,"fps":25,"state":7,"playtime":8,"bitrate":9,)"
                    R"("total_size":5000})",
                    s));
  ASSERT_TRUE(Store("otherParameters",
                    R"({"conn_wait":1234567,"use_dxva":1,"src_width":640,"src_height":360,)"
                    R"("imageEnhancer":1,"bufferWaitFirst":12})",
                    s));
  EXPECT_EQ(s.totalSize, 5000);
  EXPECT_EQ(s.statState, 7);
  EXPECT_DOUBLE_EQ(s.connWait, 1.234567);
  EXPECT_EQ(FormatLiveInfo(s, "v1.2"),
            "cdn: ws\r\nip: 10.0.0.1\r\ndxva: 1\r\nimgEnhancer: 1\r\nfps: 25\r\n"
            "bufferWaitFirst:12\r\nvbr: 9\r\nbufferCount: 2\r\ntime: 8\r\nbufferLength: 6\r\n"
            "connWait: 1.23\r\nbufferTime: 1\r\ndropFrames: 5\r\ngbufferTime: 3\r\n"
            "downloadKBPS: 125\r\nforwardCount: 4\r\nsrcDim: 640x360,\r\ncanfwd: 1\r\n"
            "fwdnew: 1\r\nfwdexttime: 400\r\nperiod: 30\r\nminJitter: 600\r\n"
            "maxJitter: 3000\r\nversion: v1.2\r\n");

  // statistics2 touches only its own keys; a key that is not a number stores 0.
  ASSERT_TRUE(Store("statistics2",
                    R"({"state":"3","bufpre":11,"bufcnt":12,"bufsum":13,"forward":14,)"
                    R"("replaybuftime":15})",
                    s));
  // "state" arrives as the string "3", which is not a number, so it stores 0.
  EXPECT_EQ(s.statState, 0);
  EXPECT_EQ(s.bufPre, 11);
  EXPECT_EQ(s.replayBufTime, 15);
  // kbps is not a statistics2 key, so it keeps 1001.
  EXPECT_EQ(s.kbps, 1001);

  // A statistics event without total_size resets it.
  ASSERT_TRUE(Store("statistics", "{}", s));
  EXPECT_EQ(s.totalSize, 0);
  EXPECT_FALSE(Store("buffingPercentage", R"({"value":100})", s));
}

TEST(LiveInfo, IpIsTheHostPartAndLongTextsAreCut) {
  SessionFields s;
  // -15 / 8 is -1.875, which truncates to -1.
  s.kbps = -15;  // division toward zero
  // The ip is cut at the first ":", so "h:1:2" gives "h".
  for (const auto& c : {std::make_pair("", "ip: \r\n"), std::make_pair("h", "ip: h\r\n"),
                        std::make_pair("h:1:2", "ip: h\r\n")}) {
    s.server = c.first;
    const std::string text = FormatLiveInfo(s, "");
    EXPECT_NE(text.find(c.second), std::string::npos) << text;
    EXPECT_NE(text.find("downloadKBPS: -1\r\n"), std::string::npos) << text;
  }
  s.currentCdn = std::string(5000, 'c');
  // A 5000-character CDN name would overrun the text, so the result is cut to exactly
  // kMaxLiveInfo.
  EXPECT_EQ(FormatLiveInfo(s, "").size(), kMaxLiveInfo);
}

TEST(LiveInfo, EventText) {
  EXPECT_EQ(LiveInfoEventText("cdn: a\r\n\"q\""),
            R"({"type":"showLiveInfo","info":"cdn: a\r\n\"q\""})");
}

}  // namespace

// The play request of a live session without a network: VideoInfo, the request URL and the
// web service's answer.
#include <gtest/gtest.h>

#include <string>

#include "play_request.h"

namespace {

// ReadVideoInfo returns the JSON's "vbrname" text and fills the fields. The second argument
// becomes kel only when the JSON has no "kel", as the later cases show.
TEST(SessionVideoInfo, KeysDefaultsAndTheJitterQuery) {
  SessionFields s;
  EXPECT_EQ(ReadVideoInfo(
                R"({"cuteid":7,"kel":"me","transformer":3,"vbrname":"hd","platform":"pc",)"
                R"("client_type":2,"statLogExtraInfo":"x","file":99,"minjitter":1,)"
                R"("playurl":"http://h/p?file=123&maxjitter=40x&canfwd=z"})",
                "sid@dom", s),
            "hd");
  // No "src" key is given, so the default "pcsdk" stays; "platform" fills only platform.
  EXPECT_EQ(s.src, "pcsdk");
  EXPECT_EQ(s.kel, "me");
  EXPECT_EQ(s.vxid, 7);
  EXPECT_EQ(s.templateType, 3);
  EXPECT_EQ(s.platform, "pc");
  EXPECT_EQ(s.clientType, 2);
  EXPECT_EQ(s.desc, "x");
  // The play URL's query wins over the top-level numbers: atoi of each text, defaults else.
  EXPECT_EQ(s.file, 123);
  // "maxjitter=40x" goes through atoi, which stops at the first non-digit and gives 40.
  EXPECT_EQ(s.maxJitter, 40);
  // "canfwd=z" gives atoi's 0, not a default.
  EXPECT_EQ(s.canFwd, 0);
  // With a play URL present, the top-level "minjitter":1 is ignored. The query has no minjitter,
  // so the default 600 holds.
  EXPECT_EQ(s.minJitter, 600);
  // No key sets maskInterval anywhere, so it keeps its default of 30.
  EXPECT_EQ(s.maskInterval, 30);

  // Without "playurl" the top-level numbers are used as they are, and kel falls back to the second
  // argument.
  SessionFields plain;
  EXPECT_EQ(ReadVideoInfo(R"({"file":5,"minjitter":1,"src":"g"})", "sid@dom", plain), "");
  EXPECT_EQ(plain.file, 5);
  EXPECT_EQ(plain.minJitter, 1);
  EXPECT_EQ(plain.src, "g");
  EXPECT_EQ(plain.kel, "sid@dom");

  SessionFields broken;
  // Unparsable text returns an empty name and leaves the defaults, with kel still taken from the
  // argument.
  EXPECT_EQ(ReadVideoInfo("not json", "sid@dom", broken), "");
  EXPECT_EQ(broken.file, 0);
  EXPECT_EQ(broken.kel, "sid@dom");
  EXPECT_EQ(broken.src, "pcsdk");
  EXPECT_EQ(broken.fwdExtTime, 400);
}

// vbrname and cdn are appended only when non-empty, in that order. udpMode adds udp_identy after
// vbrmode and uid (vxid) after sid. forceRk adds forcerk=1&cdn=rk and then drops the caller's cdn.
TEST(SessionPlayUrl, Forms) {
  SessionFields s;
  s.file = 42;
  s.kel = "k@d";
  s.src = "pcsdk";
  s.vxid = 9;
  // t is 1700000123 divided by 1000, which gives 1700000; the '@' in kel is escaped as %40.
  const std::string base =
      "http://cgi:1/video_play_url/42?vbrmode=1&kel=k%40d&src=pcsdk&coplatform=pcsdk&t=1700000"
      "&sid=S";
  struct Case {
    bool udp, force_rk;
    const char* vbr;
    const char* cdn;
    std::string url;
  };
  const Case cases[] = {
      {false, false, "", "", base},
      {false, false, "hd", "ws", base + "&vbrname=hd&cdn=ws"},
      {false, false, "", "ws", base + "&cdn=ws"},
      {true, false, "hd", "ws",
       "http://cgi:1/video_play_url/42?vbrmode=1&udp_identy=udp&kel=k%40d&src=pcsdk"
       "&coplatform=pcsdk&t=1700000&sid=S&uid=9&vbrname=hd&cdn=ws"},
      // The forced CDN already names one: no second "cdn=".
      {true, true, "hd", "ws",
       "http://cgi:1/video_play_url/42?vbrmode=1&udp_identy=udp&kel=k%40d&src=pcsdk"
       "&coplatform=pcsdk&t=1700000&sid=S&uid=9&forcerk=1&cdn=rk&vbrname=hd"},
  };
  // The same fields are reused, so only udpMode and forceRk change from case to case.
  for (const Case& c : cases) {
    s.udpMode = c.udp;
    s.forceRk = c.force_rk;
    std::string url;
    EXPECT_TRUE(BuildPlayUrl(s, "cgi:1", "S", 1700000123, c.vbr, c.cdn, url));
    EXPECT_EQ(url, c.url);
  }
}

// Every text value goes in escaped, whatever it holds: none can end its field, add a field
// (a second "cdn=" among them) or break the URL.
TEST(SessionPlayUrl, ValuesAreEscaped) {
  SessionFields s;
  s.file = 7;
  s.kel = "a b&cdn=x";
  s.src = "g#1?\r\n";
  std::string url;
  // The host argument is not escaped, while sid, vbr and cdn are. Each non-ASCII byte becomes its
  // own %XX.
  ASSERT_TRUE(BuildPlayUrl(s, "h", "<html> x", 1700000123, "\xE8\xB6\x85/hd", "w s&t=1", url));
  // A space becomes %20 rather than '+', '/' becomes %2F, CR LF becomes %0D%0A, and coplatform
  // repeats the escaped src.
  EXPECT_EQ(url,
            "http://h/video_play_url/7?vbrmode=1&kel=a%20b%26cdn%3Dx&src=g%231%3F%0D%0A"
            "&coplatform=g%231%3F%0D%0A&t=1700000&sid=%3Chtml%3E%20x&vbrname=%E8%B6%85%2Fhd"
            "&cdn=w%20s%26t%3D1");
}

TEST(SessionPlayUrl, TIsWholeThousandsOfSecondsAndOverlongUrlsAreNotMade) {
  SessionFields s;
  std::string before, after;
  // The clock is truncated, not rounded: 1699999999 / 1000 = 1699999 and 1700000001 / 1000 =
  // 1700000.
  ASSERT_TRUE(BuildPlayUrl(s, "h", "S", 1699999999, "", "", before));
  ASSERT_TRUE(BuildPlayUrl(s, "h", "S", 1700000001, "", "", after));
  EXPECT_NE(before.find("&t=1699999&"), std::string::npos) << before;
  EXPECT_NE(after.find("&t=1700000&"), std::string::npos) << after;

  // A 2000-character kel makes the URL overlong. BuildPlayUrl then returns false and empties the
  // output, so "old" does not survive.
  s.kel = std::string(2000, 'k');
  std::string url = "old";
  EXPECT_FALSE(BuildPlayUrl(s, "h", "S", 0, "", "", url));
  EXPECT_TRUE(url.empty());
}

TEST(SessionPlayAnswer, FullAnswer) {
  SessionFields s;
  s.server = "old:1";
  s.stream = "old";
  s.templateType = 5;
  // "17x" reads as 17 from its leading digits. Non-string entries in the lists are skipped, and
  // videourl is stripped of CR and LF at both ends.
  ASSERT_TRUE(ReadPlayAnswer(
      R"({"roomId":11,"subId":-2,"anchor_uid":33,"gametype":"17x","vbrname_list":["hd",1,"sd"],)"
      R"("cdn_list":["A","B",null,"C"],"cdn_sel":"A","vbr_sel":2,"vbrname_sel":"hd",)"
      R"("transformer_id":8,"videourl":"\r\nhttp://a/b/c.flv?x=1\n","multiplyIpReq":1})",
      s));
  EXPECT_EQ(s.roomId, 11);
  EXPECT_EQ(s.subId, -2);
  // p2pKey is copied from subId.
  EXPECT_EQ(s.p2pKey, -2);
  EXPECT_EQ(s.anchorUid, 33);
  EXPECT_EQ(s.gameType, 17);
  EXPECT_EQ(s.vbrNames, (std::vector<std::string>{"hd", "sd"}));
  EXPECT_EQ(s.cdnList, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(s.currentCdn, "A");
  EXPECT_EQ(s.vbrSel, 2);
  EXPECT_EQ(s.vbrNameSel, "hd");
  EXPECT_EQ(s.templateType, 8);
  EXPECT_EQ(s.videoUrl, "http://a/b/c.flv?x=1");
  // "multiplyIpReq":1 leaves multiIp false.
  EXPECT_FALSE(s.multiIp);
  // Reading an answer clears server and stream, which were "old" before.
  EXPECT_EQ(s.server, "");
  EXPECT_EQ(s.stream, "");
  EXPECT_EQ(GetVbrEventText(s), R"({"type":"onGetVbr","current":"hd","list":["hd","sd"]})");
}

TEST(SessionPlayAnswer, MissingKeysAndWhatTheyKeep) {
  SessionFields s;
  s.vbrNameSel = "former";
  s.templateType = 5;
  s.currentCdn = "A";
  s.vbrNames = {"x"};
  s.cdnFailures["A"] = 1;
  // A number in vbrname_sel and a string in transformer_id are ignored and the old values stay. A
  // number in cdn_sel still clears currentCdn.
  ASSERT_TRUE(ReadPlayAnswer(R"({"vbrname_sel":3,"transformer_id":"9","cdn_sel":4})", s));
  EXPECT_EQ(s.vbrNameSel, "former");
  EXPECT_EQ(s.templateType, 5);
  EXPECT_EQ(s.currentCdn, "");
  // An absent vbrname_list empties the names; gameType falls to 0.
  EXPECT_TRUE(s.vbrNames.empty());
  EXPECT_EQ(s.gameType, 0);
  EXPECT_EQ(s.cdnFailures.size(), 1u);  // failures outlive the answer that named them
  EXPECT_EQ(GetVbrEventText(s), R"({"type":"onGetVbr","current":"former","list":[]})");

  // multiIp: set unless the key is a number other than 0.
  const struct {
    const char* body;
    bool multi;
  } multi[] = {{R"({"multiplyIpReq":0})", true},
               {R"({"multiplyIpReq":"1"})", true},
               {R"({})", true},
               {R"({"multiplyIpReq":2})", false}};
  // The same fields are reused, so each body must set multiIp itself rather than inherit it.
  for (const auto& c : multi) {
    ASSERT_TRUE(ReadPlayAnswer(c.body, s));
    EXPECT_EQ(s.multiIp, c.multi) << c.body;
  }

  // Empty, non-object or malformed text returns false and changes nothing, as the untouched
  // videoUrl shows.
  for (const char* bad : {"", "[1,2]", "\"text\"", "{broken"}) {
    s.videoUrl = "kept";
    EXPECT_FALSE(ReadPlayAnswer(bad, s)) << bad;
    EXPECT_EQ(s.videoUrl, "kept");
  }
}

}  // namespace

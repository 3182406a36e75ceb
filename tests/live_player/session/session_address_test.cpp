// Stream addresses and the CDN failover table, with the clock and the random pick passed in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream_address.h"

namespace {

using Strings = std::vector<std::string>;

// SplitUrlHostAndStream takes the server as the text between "://" and the next "/", and the
// stream as the text after the last "/". The first row shows a query after that last "/" is
// dropped. Each output starts as "keep", so the rows with no "://" or no "/" after the host show
// that both outputs are left untouched.
TEST(StreamAddress, HostAndStreamOfAUrl) {
  struct Case {
    const char* url;
    const char* server;
    const char* stream;
  };
  const Case cases[] = {
      {"http://h:80/live/abc.flv?x=1", "h:80", "abc.flv"},
      {"http://h/a/b", "h", "b"},
      {"rtmp://h/app/", "h", ""},
      // The last "/" of the whole text counts, even inside the query.
      {"http://h/s.flv?u=a/b", "h", "b"},
      {"no scheme/x", "keep", "keep"},
      {"http://hostonly", "keep", "keep"},
  };
  for (const Case& c : cases) {
    std::string server = "keep", stream = "keep";
    SplitUrlHostAndStream(c.url, server, stream);
    EXPECT_EQ(server, c.server) << c.url;
    EXPECT_EQ(stream, c.stream) << c.url;
  }
}

// The flag goes in as "<name>=1", joined with "?" when the URL has no query yet and with "&" when
// it has one.
TEST(StreamAddress, QueryFlag) {
  std::string a = "http://h/s", b = "http://h/s?x=1";
  AppendQueryFlag(a, "ws_getip");
  AppendQueryFlag(b, "get_url");
  EXPECT_EQ(a, "http://h/s?ws_getip=1");
  EXPECT_EQ(b, "http://h/s?x=1&get_url=1");
}

TEST(StreamAddress, IsIPv4) {
  // The text needs exactly four dot-separated parts, each at most 255, with nothing trailing. An
  // empty part still passes, as "1..3.4" shows.
  const struct {
    const char* text;
    bool ip;
  } cases[] = {{"1.2.3.4", true},   {"255.255.255.255", true}, {"1..3.4", true},
               {"1.2.3.256", false}, {"1.2.3.4a", false},       {"1.2.3", false},
               {"1.2.3.4.5", false}, {"host.example", false},   {"", false}};
  for (const auto& c : cases) EXPECT_EQ(IsIPv4(c.text), c.ip) << c.text;
}

TEST(StreamAddress, CandidatesFromAnAddressList) {
  Strings ips, urls;
  BuildCandidateUrls("http://1.1.1.1/2.2.2.2/cdn.host/live/s.flv?k=v", ips, urls);
  EXPECT_EQ(ips, (Strings{"1.1.1.1", "2.2.2.2"}));
  EXPECT_EQ(urls, (Strings{"http://1.1.1.1/cdn.host/live/s.flv?k=v",
                           "http://2.2.2.2/cdn.host/live/s.flv?k=v"}));

  // Not "http://": the former lists stay.
  BuildCandidateUrls("https://3.3.3.3/h/s", ips, urls);
  EXPECT_EQ(ips.size(), 2u);
  EXPECT_EQ(urls.size(), 2u);

  // No host piece: every candidate carries the whole text.
  BuildCandidateUrls("http://4.4.4.4/", ips, urls);
  // With no piece after the address, the rest falls back to the whole input, so the text appears
  // twice.
  EXPECT_EQ(urls, (Strings{"http://4.4.4.4/http://4.4.4.4/"}));

  // No address at all: nothing to choose from.
  BuildCandidateUrls("http://cdn.host/s", ips, urls);
  EXPECT_TRUE(urls.empty());
}

// The rest of the address starts at the host piece itself, never at an earlier text that
// happens to equal it.
TEST(StreamAddress, RestStartsAtTheHostPiecesOwnPlace) {
  const struct {
    const char* text;
    Strings urls;
  } cases[] = {
      {"http://10.0.0.1/0", {"http://10.0.0.1/0"}},
      {"http://1.1.1.1/1.1/s", {"http://1.1.1.1/1.1/s"}},
      {"http://10.0.0.1/2.2.2.2/10/x?10", {"http://10.0.0.1/10/x?10", "http://2.2.2.2/10/x?10"}},
      {"http://5.5.5.5//http/s", {"http://5.5.5.5/http/s"}},
  };
  for (const auto& c : cases) {
    Strings ips, urls;
    BuildCandidateUrls(c.text, ips, urls);
    EXPECT_EQ(urls, c.urls) << c.text;
  }
}

TEST(StreamAddress, ChooseAvoidsTheLastHost) {
  const Strings urls = {"http://1.1.1.1/h/s", "http://2.2.2.2/h/s", "http://3.3.3.3/h/s"};
  // A value of -1 shows that pick was never called.
  int asked = -1;
  auto pick = [&](int n) {
    asked = n;
    return n - 1;
  };
  // With no previous host, the first URL comes back without a pick. Otherwise pick gets the count
  // of URLs not on the last host: 2 here, and index 1 is 2.2.2.2. A lone candidate is kept even
  // when it is on the last host.
  EXPECT_EQ(ChooseCandidateUrl({}, "1.1.1.1", pick), "");
  EXPECT_EQ(ChooseCandidateUrl(urls, "", pick), urls[0]);
  EXPECT_EQ(asked, -1);
  EXPECT_EQ(ChooseCandidateUrl(urls, "3.3.3.3", pick), urls[1]);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(ChooseCandidateUrl({urls[0]}, "1.1.1.1", pick), urls[0]);
}

// The first name that is neither current nor failed wins. Otherwise a failure counts once it is
// more than 30000 old (30000 exactly still blocks), and the oldest goes first, with ties taking
// the earlier name. Failed names missing from the list also count, and an empty list gives "".
TEST(CdnFailover, NextCdnTable) {
  const Strings list = {"A", "B", "C"};
  const int64_t now = 1000000;
  struct Case {
    const char* what;
    std::map<std::string, int64_t> failures;
    const char* current;
    const char* next;
  };
  const Case cases[] = {
      {"first not failed, not current", {}, "A", "B"},
      {"skips failed ones", {{"A", now}, {"B", now}}, "A", "C"},
      {"none left within the wait", {{"A", now}, {"B", now - 30000}, {"C", now - 1}}, "C", ""},
      {"offered again after 30000 s", {{"A", now}, {"B", now - 30001}, {"C", now}}, "C", "B"},
      {"the longest failed one", {{"A", now - 40000}, {"B", now - 50000}, {"C", now}}, "C", "B"},
      {"an equal age keeps the earlier name",
       {{"A", now - 40000}, {"B", now - 40000}, {"C", now}}, "C", "A"},
      {"the current one may come back", {{"A", now - 40000}, {"B", now}, {"C", now}}, "A", "A"},
      {"names gone from the list count", {{"Z", now - 40000}, {"A", now}, {"B", now}, {"C", now}},
       "", "Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextCdn(list, c.failures, c.current, now), c.next) << c.what;
  }
  EXPECT_EQ(NextCdn({}, {}, "", now), "");
}

}  // namespace

// The P2P road of a live session on a recording host and a recording P2P library: what the
// session subscribes and opens, the stream bookkeeping of the layer's callbacks, notify codes,
// the pull callbacks, and that a destroyed session is out of reach of the layer.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "p2p_stub_library.h"
#include "session_stub_host.h"
#include "udp_manager.h"
#include "zu_player.h"

namespace {

constexpr int64_t kStream = 0x100000001LL;  // above 2^32
constexpr int64_t kOther = 0x200000001LL;   // the same low 32 bits

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class P2PSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Managers live for the process: every test has a key of its own.
    static int next_key = 1000;
    key = ++next_key;
    host.app.outputDir = "C:\\game\\";
    host.answer = [this](const std::string& url) {
      std::string cdn = "rk";
      const size_t at = url.find("&cdn=");
      if (at != std::string::npos) cdn = url.substr(at + 5);
      return StubAnswer{0, 200,
                        R"({"subId":)" + std::to_string(key) +
                            R"(,"cdn_list":["rk","ws"],"cdn_sel":")" + cdn +
                            R"(","vbrname_sel":"hd","videourl":"http://)" + cdn +
                            R"(.cdn/live/s55.flv?k=1"})"};
    };
  }
  void Start() {
    session = std::make_unique<ZuPlayer>(nullptr, &host);
    session->Start(R"({"file":55,"cuteid":9})");
  }
  UdpManager* Manager() { return GetUdpManager(static_cast<uint64_t>(key)); }
  void* User() { return lib.callbacks.user; }

  int key = 0;
  StubP2PLibrary lib;
  StubSessionHost host;
  std::unique_ptr<ZuPlayer> session;
};

TEST_F(P2PSessionTest, FirstPlaySubscribesInPullModeARetryPushesNothing) {
  host.nextDecoder = 100;
  Start();
  ASSERT_EQ(host.opens.size(), 1u);
  const DecoderOpenValues& open = host.opens[0];
  EXPECT_TRUE(open.pullMode);
  EXPECT_EQ(open.url, "file");
  EXPECT_EQ(open.logDir, "C:\\game");
  EXPECT_EQ(open.outputDir, "C:\\game\\");
  EXPECT_EQ(session->state, kStateOpening);
  EXPECT_EQ(session->decoder, 100);
  EXPECT_EQ(session->stream, "s55");
  EXPECT_EQ(lib.calls, (std::vector<std::string>{"lowdelay 100 0", "create -> 1",
                                                 "push 1 http://rk.cdn/live/s55.flv?k=1 9",
                                                 "delay 1 0", "lowdelay 100 0"}));
  EXPECT_EQ(Manager()->anchors.count(55), 1u);

  // A new VBR on the same CDN plays the same anchor again: the former decoder closes, a new
  // one opens, nothing is pushed.
  lib.calls.clear();
  host.nextDecoder = 101;
  session->Play("sd", session->currentCdn);
  EXPECT_EQ(host.closed, (std::vector<DecoderHandle>{100}));
  EXPECT_EQ(session->decoder, 101);
  EXPECT_TRUE(lib.Calls("push").empty());
  EXPECT_TRUE(lib.Calls("create").empty());
}

TEST_F(P2PSessionTest, AFailedLayerIsMadeAgainOnTheNextPlayAndThenSubscribes) {
  lib.failingCreates = 1;
  Start();
  EXPECT_EQ(lib.Calls("create"), (std::vector<std::string>{"create -> 0"}));
  EXPECT_TRUE(lib.Calls("push").empty());
  EXPECT_TRUE(Manager()->anchors.empty());
  EXPECT_EQ(PullGetFrame(session.get(), 1, 2, 3, 4, 5, 6), 0);  // no layer: nothing pulled

  session->Play("sd", session->currentCdn);
  EXPECT_EQ(lib.Calls("create").back(), "create -> 1");
  EXPECT_EQ(lib.Calls("push"),
            (std::vector<std::string>{"push 1 http://rk.cdn/live/s55.flv?k=1 9"}));
}

TEST_F(P2PSessionTest, StreamsOfTheLayerFeedTheCurrentStreamOnly) {
  host.nextDecoder = 100;
  Start();
  const P2PLayerCallbacks cb = lib.callbacks;
  ASSERT_NE(cb.createStream, nullptr);
  cb.createStream(User(), kOther, 55);
  cb.createStream(User(), kStream, 55);  // the newer stream is the current one
  EXPECT_EQ(session->streamId, kStream);
  cb.createStream(User(), kStream, 99);  // known id: only logged
  EXPECT_EQ(Manager()->streams.at(kStream), 55);

  lib.calls.clear();
  cb.frame(User(), kStream, 1, 2, 3);
  cb.frame(User(), kOther, 4, 5, 6);  // not current: dropped
  cb.frame(User(), 77, 7, 8, 9);      // unknown: dropped
  EXPECT_EQ(lib.calls, (std::vector<std::string>{"frame 100 1 2 3"}));
  EXPECT_EQ(cb.bufferLength(User(), kStream), 7);
  EXPECT_EQ(cb.bufferLength(User(), kOther), 0);
  EXPECT_EQ(cb.bufferLength(User(), 77), 0);
  EXPECT_EQ(cb.bufferLength(nullptr, kStream), 0);

  // The decoder pulls the current stream from the layer, its values unchanged.
  lib.calls.clear();
  EXPECT_EQ(PullGetFrame(session.get(), 11, 0, 0, 0, 0, 16), 1);
  EXPECT_EQ(PullGetFrameBufLen(session.get(), 21, 0, 23), 1);
  EXPECT_EQ(PullGetFrame(nullptr, 11, 0, 0, 0, 0, 16), 0);
  EXPECT_EQ(lib.calls, (std::vector<std::string>{"get 1 100000001 11 16", "buflen 1 100000001 21 23"}));

  // Removing another stream only forgets it; removing the current one closes the decoder,
  // and its next frame opens one again.
  cb.removeStream(User(), kOther);
  EXPECT_EQ(Manager()->streams.count(kOther), 0u);
  EXPECT_TRUE(host.closed.empty());
  cb.removeStream(User(), kStream);
  EXPECT_EQ(host.closed, (std::vector<DecoderHandle>{100}));
  EXPECT_EQ(session->decoder, 0);
  EXPECT_EQ(session->streamId, kStream);
  host.nextDecoder = 101;
  lib.calls.clear();
  cb.frame(User(), kStream, 1, 2, 3);  // forgotten: no session, nothing opens
  EXPECT_EQ(host.opens.size(), 1u);
  cb.createStream(User(), kStream, 55);
  EXPECT_EQ(host.opens.size(), 2u);
  EXPECT_TRUE(host.opens[1].pullMode);
  cb.frame(User(), kStream, 4, 5, 6);
  EXPECT_EQ(lib.Calls("frame"), (std::vector<std::string>{"frame 101 4 5 6"}));
}

TEST_F(P2PSessionTest, AFrameWithoutADecoderOpensOneAndIsAddedToIt) {
  host.nextDecoder = 0;  // the pull-mode open fails
  Start();
  EXPECT_EQ(session->decoder, 0);
  const P2PLayerCallbacks cb = lib.callbacks;
  cb.createStream(User(), kStream, 55);
  EXPECT_EQ(host.opens.size(), 2u);  // tried again
  host.nextDecoder = 300;
  lib.calls.clear();
  cb.frame(User(), kStream, 1, 2, 3);
  EXPECT_EQ(session->decoder, 300);
  EXPECT_EQ(lib.Calls("frame"), (std::vector<std::string>{"frame 300 1 2 3"}));
}

TEST_F(P2PSessionTest, NotifyCodes) {
  Start();
  const P2PLayerCallbacks cb = lib.callbacks;
  // 2: the server text of every session of the manager, shown up to its ":".
  cb.notify(User(), 2, "10.1.2.3:1935");
  EXPECT_EQ(session->server, "10.1.2.3:1935");
  session->OnDecoderEvent(R"({"type":"statistics"})");
  ASSERT_FALSE(host.EventsOfType("showLiveInfo").empty());
  EXPECT_TRUE(Has(host.EventsOfType("showLiveInfo").back(), R"(ip: 10.1.2.3\r\n)"))
      << host.EventsOfType("showLiveInfo").back();

  // Others go to the worker; 1 moves to the next CDN without marking the current one.
  cb.notify(User(), 1, "");
  ASSERT_EQ(host.posted.size(), 1u);
  EXPECT_EQ(host.posted[0].first, kCallP2PNotify);
  session->OnAsync(0, host.posted[0].first, host.posted[0].second);
  ASSERT_EQ(host.requests.size(), 2u);
  EXPECT_TRUE(Has(host.requests[1], "&vbrname=hd&cdn=ws")) << host.requests[1];
  EXPECT_TRUE(session->cdnFailures.empty());
  EXPECT_EQ(host.streamFailures, 0);
  EXPECT_EQ(host.opens.back().url, "http://ws.cdn/live/s55.flv?k=1");
  EXPECT_EQ(host.ReportCount(SessionReport::kLoadError), 0);
}

TEST_F(P2PSessionTest, ADestroyedSessionIsOutOfReachOfTheLayer) {
  host.nextDecoder = 100;
  Start();
  const P2PLayerCallbacks cb = lib.callbacks;
  cb.createStream(User(), kStream, 55);
  session->ClosePlayer("");
  session.reset();
  EXPECT_TRUE(Manager()->anchors.empty());

  const size_t posted = host.posted.size();
  const size_t opens = host.opens.size();
  lib.calls.clear();
  cb.frame(User(), kStream, 1, 2, 3);
  cb.createStream(User(), kOther, 55);
  cb.notify(User(), 1, "");
  cb.notify(User(), 2, "x");
  EXPECT_EQ(cb.bufferLength(User(), kStream), 0);
  cb.removeStream(User(), kStream);
  EXPECT_TRUE(lib.calls.empty());
  EXPECT_EQ(host.posted.size(), posted);
  EXPECT_EQ(host.opens.size(), opens);
}

// The layer opens a decoder of its own while the worker asks for the next CDN's stream: it is
// closed before the worker's decoder opens, and the new decoder's first event, posted before
// ff_open has even returned, counts.
TEST_F(P2PSessionTest, ADecoderOpenedMeanwhileClosesBeforeTheNextOpensWhoseFirstEventsCount) {
  host.nextDecoder = 100;
  Start();
  lib.callbacks.createStream(User(), kStream, 55);
  const auto answer = host.answer;
  host.answer = [&](const std::string& url) {
    host.nextDecoder = 101;
    lib.callbacks.frame(User(), kStream, 1, 2, 3);  // no decoder: opens one
    host.nextDecoder = 102;
    return answer(url);
  };
  host.onOpen = [](const DecoderOpenValues& values, DecoderHandle opened) {
    if (opened == 102) {
      DecoderNotifyCallback(values.user, R"({"type":"buffingPercentage","value":100})");
    }
  };
  host.decoderSteps.clear();
  session->Play("hd", "ws");
  EXPECT_EQ(host.decoderSteps,
            (std::vector<std::string>{"close 100", "open 101", "close 101", "open 102"}));
  EXPECT_EQ(session->decoder, 102);

  ASSERT_FALSE(host.posted.empty());
  for (auto& p : host.posted) session->OnAsync(0, p.first, p.second);
  EXPECT_EQ(session->state, kStatePlaying);
  EXPECT_EQ(host.EventsOfType("buffingPercentage").size(), 1u);
}

}  // namespace

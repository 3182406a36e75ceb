// The P2P road of a live session on a recording host and a recording P2P library: what the
// session subscribes and opens, the stream bookkeeping of the layer's callbacks, notify codes,
// the pull callbacks, that the layer's threads never wait for a call into either library,
// and that a session off the road or destroyed is out of reach of the layer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <tuple>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "p2p_stub_library.h"
#include "session_stub_host.h"
#include "stall_guard.h"
#include "test_speed.h"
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
    host.p2p = &lib;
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
    session = std::make_unique<ZuPlayer>(&host);
    session->Start(R"({"file":55,"cuteid":9})");
  }
  UdpManager* Manager() { return GetUdpManager(static_cast<uint64_t>(key)); }
  void* User() { return lib.callbacks.user; }
  // Runs what the session posted to its worker, in order, as the worker would.
  void RunPosted() {
    while (!host.posted.empty()) {
      const auto call = host.posted.front();
      host.posted.erase(host.posted.begin());
      session->OnAsync(0, call.first, call.second);
      delete call.second;
    }
  }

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
  EXPECT_EQ(session->P2P().StreamId(), kStream);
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
  // The worker closes and opens the decoder.
  cb.removeStream(User(), kOther);
  EXPECT_EQ(Manager()->streams.count(kOther), 0u);
  RunPosted();
  EXPECT_TRUE(host.closed.empty());
  cb.removeStream(User(), kStream);
  EXPECT_TRUE(host.closed.empty());
  RunPosted();
  EXPECT_EQ(host.closed, (std::vector<DecoderHandle>{100}));
  EXPECT_EQ(session->decoder, 0);
  EXPECT_EQ(session->P2P().StreamId(), kStream);
  host.nextDecoder = 101;
  lib.calls.clear();
  cb.frame(User(), kStream, 1, 2, 3);  // forgotten: no session, nothing opens
  RunPosted();
  EXPECT_EQ(host.opens.size(), 1u);
  cb.createStream(User(), kStream, 55);
  EXPECT_EQ(host.opens.size(), 1u);
  RunPosted();
  EXPECT_EQ(host.opens.size(), 2u);
  EXPECT_TRUE(host.opens[1].pullMode);
  cb.frame(User(), kStream, 4, 5, 6);
  EXPECT_EQ(lib.Calls("frame"), (std::vector<std::string>{"frame 101 4 5 6"}));
}

// The layer's thread never opens a decoder itself: it drops the frame and asks the worker,
// once however many frames follow.
TEST_F(P2PSessionTest, AFrameWithoutADecoderAsksTheWorkerForOneAndTheNextGoesIn) {
  host.nextDecoder = 0;  // the pull-mode open fails
  Start();
  EXPECT_EQ(session->decoder, 0);
  const P2PLayerCallbacks cb = lib.callbacks;
  cb.createStream(User(), kStream, 55);
  RunPosted();
  EXPECT_EQ(host.opens.size(), 2u);  // tried again
  host.nextDecoder = 300;
  lib.calls.clear();
  cb.frame(User(), kStream, 1, 2, 3);
  cb.frame(User(), kStream, 4, 5, 6);
  EXPECT_EQ(host.opens.size(), 2u);
  EXPECT_EQ(host.posted.size(), 1u);
  RunPosted();
  EXPECT_EQ(host.opens.size(), 3u);
  EXPECT_EQ(session->decoder, 300);
  cb.frame(User(), kStream, 7, 8, 9);
  EXPECT_EQ(lib.Calls("frame"), (std::vector<std::string>{"frame 300 7 8 9"}));
}

TEST_F(P2PSessionTest, NotifyCodes) {
  Start();
  const P2PLayerCallbacks cb = lib.callbacks;
  // 2: the server text of every session of the manager, shown up to its ":".
  cb.notify(User(), 2, "10.1.2.3:1935");
  RunPosted();  // the session's data is the worker's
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

// Once the session asks for another CDN's stream, the layer reaches nothing of it: a frame
// during the request or after opens no decoder, then or later, none goes into the ws
// decoder, and neither stream events nor a network error act on it. The ws decoder's first
// event, posted before ff_open has even returned, counts.
TEST_F(P2PSessionTest, OffTheP2PRoadTheLayerReachesNothing) {
  host.nextDecoder = 100;
  Start();
  const P2PLayerCallbacks cb = lib.callbacks;
  cb.createStream(User(), kStream, 55);
  RunPosted();
  const auto answer = host.answer;
  host.answer = [&](const std::string& url) {
    cb.frame(User(), kStream, 1, 2, 3);  // no decoder open
    host.nextDecoder = 102;
    return answer(url);
  };
  host.onOpen = [](const DecoderOpenValues& values, DecoderHandle opened) {
    if (opened == 102) {
      DecoderNotifyCallback(values.user, R"({"type":"buffingPercentage","value":100})");
    }
  };
  host.decoderSteps.clear();
  lib.calls.clear();
  session->Play("hd", "ws");
  cb.frame(User(), kStream, 4, 5, 6);
  EXPECT_EQ(cb.bufferLength(User(), kStream), 0);
  cb.createStream(User(), kOther, 55);
  cb.frame(User(), kOther, 7, 8, 9);
  cb.removeStream(User(), kStream);
  cb.notify(User(), 1, "");
  cb.notify(User(), 2, "10.9.9.9:1");
  RunPosted();
  EXPECT_EQ(host.decoderSteps, (std::vector<std::string>{"close 100", "open 102"}));
  EXPECT_EQ(session->decoder, 102);
  EXPECT_EQ(lib.calls, (std::vector<std::string>{}));
  EXPECT_EQ(host.requests.size(), 2u);  // the network error moved nothing
  EXPECT_NE(session->server, "10.9.9.9:1");
  EXPECT_EQ(session->state, kStatePlaying);
  EXPECT_EQ(host.EventsOfType("buffingPercentage").size(), 1u);

  // Back on the P2P road, the removed stream is no longer current: the next frame, of the
  // stream made meanwhile, names it and goes in.
  host.answer = answer;
  host.nextDecoder = 103;
  session->Play("hd", "rk");
  RunPosted();
  EXPECT_EQ(session->decoder, 103);
  cb.frame(User(), kOther, 10, 11, 12);
  EXPECT_EQ(lib.Calls("frame"), (std::vector<std::string>{"frame 103 10 11 12"}));
}

// A network error of the layer moves the session to "ws", whose request fails: the game gets
// the load failure, and the layer's frames that follow open no decoder that would bring the
// session to "Playing".
TEST_F(P2PSessionTest, AFailedMoveOffTheRoadIsNotUndoneByTheLayersFrames) {
  host.nextDecoder = 100;
  Start();
  const P2PLayerCallbacks cb = lib.callbacks;
  cb.createStream(User(), kStream, 55);
  RunPosted();
  host.answer = [](const std::string&) { return StubAnswer{0, 500, "busy"}; };
  host.onOpen = [](const DecoderOpenValues& values, DecoderHandle) {
    DecoderNotifyCallback(values.user, R"({"type":"buffingPercentage","value":100})");
  };
  cb.notify(User(), 1, "");
  RunPosted();
  EXPECT_EQ(host.streamFailures, 1);
  EXPECT_EQ(host.closed, (std::vector<DecoderHandle>{100}));
  const size_t opens = host.opens.size();
  for (int i = 0; i < 3; ++i) cb.frame(User(), kStream, i, 0, 0);
  cb.createStream(User(), kOther, 55);
  RunPosted();
  EXPECT_EQ(host.opens.size(), opens);
  EXPECT_EQ(session->state, kStateFailed);
  EXPECT_EQ(host.ReportCount(SessionReport::kStartPlay), 0);
}

// A strict layer calls back holding its own lock and serves the player's calls under it; a
// decoder does the same around its buffers. So while the worker is inside any call into
// either library, the layer's callbacks, on its own thread, must still end; and the layer's
// settings and subscriptions are made on the worker, never from inside a callback.
TEST_F(P2PSessionTest, LayerCallbacksEndWhileTheWorkerIsInEitherLibrary) {
  using namespace std::chrono_literals;
  host.nextDecoder = 100;
  Start();
  lib.callbacks.createStream(User(), kStream, 55);
  RunPosted();
  const std::thread::id worker = std::this_thread::get_id();
  std::vector<std::string> stuck;
  std::vector<std::string> off_worker;
  std::vector<std::future<void>> layer_threads;  // all ended before the session goes
  auto during = [&](const std::string& call) {
    if (std::this_thread::get_id() != worker) {
      for (const char* p : {"push", "delay", "create", "destroy", "open", "close", "volume",
                            "lowdelay"}) {
        if (call.rfind(p, 0) == 0) off_worker.push_back(call);
      }
      return;
    }
    layer_threads.push_back(std::async(std::launch::async, [this] {
      lib.callbacks.frame(User(), kStream, 1, 2, 3);
      lib.callbacks.bufferLength(User(), kStream);
    }));
    if (layer_threads.back().wait_for(5s) != std::future_status::ready) stuck.push_back(call);
  };
  lib.during = during;
  host.during = during;
  session->Play("sd", "rk");  // a new VBR on the same CDN
  RunPosted();
  session->SetVolume(0.5f);
  session->Play("hd", "ws");
  RunPosted();
  session->Play("hd", "rk");
  RunPosted();
  lib.callbacks.removeStream(User(), kStream);
  RunPosted();
  lib.during = nullptr;
  host.during = nullptr;
  for (auto& t : layer_threads) t.wait();
  EXPECT_TRUE(stuck.empty()) << testing::PrintToString(stuck);
  EXPECT_TRUE(off_worker.empty()) << testing::PrintToString(off_worker);
  EXPECT_GE(layer_threads.size(), 10u);
  EXPECT_FALSE(lib.Calls("frame 1").empty());  // frames went in meanwhile
  EXPECT_EQ(session->decoder, 0);               // the removal closed the decoder
}

// A report is made and sent on the worker (its texts, the task service, the control link)
// while the layer's frames flow: no frame waits for it.
TEST_F(P2PSessionTest, LayerFramesGoOnWhileAReportIsSent) {
  host.nextDecoder = 100;
  Start();
  lib.callbacks.createStream(User(), kStream, 55);
  RunPosted();
  std::vector<bool> frame_ended;
  std::vector<std::future<void>> frames;  // all ended before the session goes
  host.during = [&](const std::string& call) {
    if (call != "report") return;
    frames.push_back(std::async(std::launch::async,
                                [this] { lib.callbacks.frame(User(), kStream, 1, 2, 3); }));
    frame_ended.push_back(frames.back().wait_for(std::chrono::milliseconds(
                              kit_test::Scaled(5000))) == std::future_status::ready);
  };
  // Playing: the start-play and the interval report.
  session->OnDecoderEvent(R"({"type":"buffingPercentage","value":100})");
  host.during = nullptr;
  for (auto& f : frames) f.wait();
  EXPECT_EQ(frame_ended, (std::vector<bool>{true, true}));
  EXPECT_EQ(lib.Calls("frame"), (std::vector<std::string>{"frame 100 1 2 3", "frame 100 1 2 3"}));
}

// Requests of the layer's callbacks to the worker belong to the play they were posted in: one
// that comes up after the session has played again is dropped, even when the new play is on
// "rk" too and the layer's ids repeat.
TEST_F(P2PSessionTest, ARemovalFromAFormerPlayLeavesTheNewDecoderOpen) {
  host.nextDecoder = 100;
  Start();
  const P2PLayerCallbacks cb = lib.callbacks;
  cb.createStream(User(), kStream, 55);
  cb.removeStream(User(), kStream);  // queued behind a refresh that lands on "rk" again
  host.nextDecoder = 101;
  auto queued = host.posted;
  host.posted.clear();
  session->Play("hd", "rk");
  cb.createStream(User(), kStream, 55);  // the layer gives the new stream the same id
  host.posted.insert(host.posted.begin(), queued.begin(), queued.end());
  RunPosted();
  EXPECT_EQ(host.closed, (std::vector<DecoderHandle>{100}));
  EXPECT_EQ(session->decoder, 101);
  cb.frame(User(), kStream, 1, 2, 3);
  EXPECT_EQ(lib.Calls("frame"), (std::vector<std::string>{"frame 101 1 2 3"}));
}

TEST_F(P2PSessionTest, ANetworkErrorFromAFormerPlayDoesNotMoveTheNewOne) {
  Start();
  lib.callbacks.notify(User(), 1, "");
  session->Play("sd", "rk");  // a new VBR, queued before the error came up
  RunPosted();
  ASSERT_EQ(host.requests.size(), 2u);
  EXPECT_TRUE(Has(host.requests[1], "&vbrname=sd&cdn=rk")) << host.requests[1];
  EXPECT_TRUE(host.opens.back().pullMode);

  // The same error in the current play moves it.
  lib.callbacks.notify(User(), 1, "");
  RunPosted();
  ASSERT_EQ(host.requests.size(), 3u);
  EXPECT_TRUE(Has(host.requests[2], "&cdn=ws")) << host.requests[2];
}

TEST_F(P2PSessionTest, AnOpenAskedInAFormerPlayOpensNothingInTheNewOne) {
  host.nextDecoder = 0;  // every open fails
  Start();
  lib.callbacks.createStream(User(), kStream, 55);  // asks for a pull-mode open
  ASSERT_EQ(host.posted.size(), 1u);
  session->Play("hd", "ws");  // queued before it; its decoder fails to open too
  const size_t opens = host.opens.size();
  // The layer's request alone: the new play's refused open is a load failure of its own,
  // queued after it, which moves on to another CDN.
  ASSERT_EQ(host.posted.size(), 2u);
  EXPECT_EQ(host.posted.back().first, kCallOpenRefused);
  const auto request = host.posted.front();
  host.posted.erase(host.posted.begin());
  session->OnAsync(0, request.first, request.second);
  delete request.second;
  EXPECT_EQ(host.opens.size(), opens);
  EXPECT_FALSE(host.opens.back().pullMode);
  EXPECT_EQ(session->decoder, 0);
}

// What the tests below record of the bounded waits (stall_guard.h): what a waiter started to
// wait for, and what it gave up on.
struct StallLog {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> waits;
  std::vector<std::string> gaveUp;

  static StallLog*& Current() {
    static StallLog* log = nullptr;
    return log;
  }
  static void Add(std::vector<std::string> StallLog::*list, const char* what) {
    StallLog* log = Current();
    std::lock_guard<std::mutex> lock(log->mu);
    (log->*list).push_back(what);
    log->changed.notify_all();
  }
  // Waits until list holds what or done has come; true when it holds what.
  template <typename Done>
  bool WaitFor(std::vector<std::string> StallLog::*list, const std::string& what, Done done) {
    std::unique_lock<std::mutex> lock(mu);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      for (const auto& w : this->*list) {
        if (w == what) return true;
      }
      if (done() || std::chrono::steady_clock::now() > until) return false;
      changed.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
};

// A call the test holds on the thread that makes it, until it lets it go.
class Park {
 public:
  Park() : entered_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
           release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Park() {
    Release();
    CloseHandle(entered_);
    CloseHandle(release_);
  }
  void Hold() {
    SetEvent(entered_);
    WaitForSingleObject(release_, INFINITE);
  }
  bool WaitEntered() { return WaitForSingleObject(entered_, 30000) == WAIT_OBJECT_0; }
  void Release() { SetEvent(release_); }

 private:
  HANDLE entered_;
  HANDLE release_;
};

enum class Held { kSessionUser, kDecoderUse, kLayerCall, kLibraryClose };

// Each of the worker's bounded waits, with the thing it waits for held in a call on a thread
// of the test (a layer callback in the session, in the decoder, a pull in the layer; or the
// worker's own ff_close). Let go: the worker waits, does nothing the held call forbids
// meanwhile, and goes on once it returns. Never let go: the worker gives up within the bound,
// naming what it waited for.
class P2PHeldCallTest : public P2PSessionTest,
                        public ::testing::WithParamInterface<std::tuple<Held, bool>> {
 protected:
  void SetUp() override {
    P2PSessionTest::SetUp();
    StallLog::Current() = &stalls_;
    SetStallWaitHookForTest([](const char* what) { StallLog::Add(&StallLog::waits, what); });
    SetStallHandlerForTest([](const char* what) { StallLog::Add(&StallLog::gaveUp, what); });
    bounds_ = GetStallBounds();
  }
  void TearDown() override {
    GetStallBounds() = bounds_;
    SetStallWaitHookForTest(nullptr);
    SetStallHandlerForTest(nullptr);
    StallLog::Current() = nullptr;
  }

  StallLog stalls_;
  StallBounds bounds_;
};

TEST_P(P2PHeldCallTest, TheWorkerWaitsForAHeldCallWithinItsBound) {
  using namespace std::chrono_literals;
  const Held held = std::get<0>(GetParam());
  const bool let_go = std::get<1>(GetParam());
  const std::thread::id test_thread = std::this_thread::get_id();
  Park park;
  const char* what = nullptr;
  std::function<void()> hold;          // on a layer or decoder thread of the test
  std::function<void()> step;          // the worker's step, on a thread of its own
  std::function<bool()> untouched;     // nothing the held call forbids has happened
  std::function<void()> after;         // once the held call has returned

  host.nextDecoder = held == Held::kSessionUser ? 0 : 100;
  Start();
  lib.callbacks.createStream(User(), kStream, 55);
  RunPosted();
  switch (held) {
    case Held::kSessionUser:
      // A frame finds no decoder open and asks the worker for one: the session stays in use
      // until the ask is posted; the session must not go before (its calls are dropped then).
      what = "the P2P layer's callbacks in a session";
      host.duringPost = [&](int) {
        if (std::this_thread::get_id() != test_thread) park.Hold();
      };
      hold = [&] { lib.callbacks.frame(User(), kStream, 1, 2, 3); };
      step = [&] { session.reset(); };
      untouched = [&] { return host.removedHandlers.empty(); };
      after = [&] { EXPECT_EQ(host.postedAtRemove, host.posted.size()); };
      break;
    case Held::kDecoderUse:
      what = "the P2P layer's calls into the decoder";
      lib.during = [&](const std::string& call) {
        if (std::this_thread::get_id() != test_thread && call.rfind("frame ", 0) == 0) park.Hold();
      };
      hold = [&] { lib.callbacks.frame(User(), kStream, 1, 2, 3); };
      step = [&] { session->ClosePlayer(""); };
      untouched = [&] { return host.closed.empty(); };
      after = [&] { EXPECT_EQ(host.closed, (std::vector<DecoderHandle>{100})); };
      break;
    case Held::kLayerCall:
      // Only a session in UDP mode takes its anchor out, and the last one destroys the layer.
      what = "the decoder's pulls from the P2P layer";
      session->udpMode = true;
      lib.during = [&](const std::string& call) {
        if (std::this_thread::get_id() != test_thread && call.rfind("get ", 0) == 0) park.Hold();
      };
      hold = [&] { PullGetFrame(session.get(), 1, 0, 0, 0, 0, 6); };
      step = [&] { session->ClosePlayer(""); };
      untouched = [&] { return lib.Calls("destroy").empty(); };
      after = [&] { EXPECT_EQ(lib.Calls("destroy"), (std::vector<std::string>{"destroy 1"})); };
      break;
    case Held::kLibraryClose:
      // ff_close itself does not return: only a watch can give up on it.
      what = "ff_close";
      host.during = [&](const std::string& call) {
        if (call == "close 100") park.Hold();
      };
      hold = [] {};
      step = [&] { session->ClosePlayer(""); };
      untouched = [] { return true; };
      after = [] {};
      break;
  }
  // Let go, the bound must not run out first however slowly the test runs.
  GetStallBounds().callbacksMs = GetStallBounds().libraryCallMs = let_go ? 120000 : 300;

  auto holder = std::async(std::launch::async, hold);
  if (held != Held::kLibraryClose) {
    ASSERT_TRUE(park.WaitEntered());
  }
  auto worker = std::async(std::launch::async, step);
  auto worker_done = [&] { return worker.wait_for(0s) == std::future_status::ready; };
  if (held != Held::kLibraryClose) {
    EXPECT_TRUE(stalls_.WaitFor(&StallLog::waits, what, worker_done))
        << "the worker did not wait for " << what;
    EXPECT_TRUE(untouched());
  }
  if (let_go) {
    EXPECT_FALSE(worker_done());
    park.Release();
  } else {
    EXPECT_TRUE(stalls_.WaitFor(&StallLog::gaveUp, what, [] { return false; }))
        << "the worker did not give up on " << what;
    park.Release();
  }
  holder.get();
  worker.get();
  if (let_go) {
    after();
    std::lock_guard<std::mutex> lock(stalls_.mu);
    EXPECT_TRUE(stalls_.gaveUp.empty()) << testing::PrintToString(stalls_.gaveUp);
  }
}

std::string HeldCallName(const ::testing::TestParamInfo<std::tuple<Held, bool>>& info) {
  static const char* const names[] = {"SessionUser", "DecoderUse", "LayerCall", "LibraryClose"};
  return std::string(names[static_cast<int>(std::get<0>(info.param))]) +
         (std::get<1>(info.param) ? "LetGo" : "NeverLetGo");
}

INSTANTIATE_TEST_SUITE_P(
    Held, P2PHeldCallTest,
    ::testing::Values(std::make_tuple(Held::kSessionUser, true),
                      std::make_tuple(Held::kSessionUser, false),
                      std::make_tuple(Held::kDecoderUse, true),
                      std::make_tuple(Held::kDecoderUse, false),
                      std::make_tuple(Held::kLayerCall, true),
                      std::make_tuple(Held::kLayerCall, false),
                      std::make_tuple(Held::kLibraryClose, false)),
    HeldCallName);

}  // namespace

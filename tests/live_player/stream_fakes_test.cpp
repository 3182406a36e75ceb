// The stand-in decoder and P2P library: what their scripts make them call back, on which
// threads, and that nothing comes after ff_close or P2PLayerDestroy has returned.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "live_test_env.h"
#include "script.h"
#include "stream_libraries.h"

namespace {

using live_test::WaitFor;

// Collects what the fake libraries call back from their own threads. Events are kept under a mutex
// and the counters are atomic, so the test thread can poll them.
struct Sink {
  std::mutex mu;
  std::vector<std::string> events;
  std::atomic<int> frames{0};
  std::atomic<int> calls{0};  // every callback
  std::atomic<bool> on_caller_thread{false};
  // Holds the ID of the thread that builds the Sink, which is the test thread, so Seen can flag
  // any callback made on it.
  DWORD caller = GetCurrentThreadId();
  // Written by the callback thread; the test reads these only after ff_close has returned.
  int dim1 = 0, dim2 = 0;

  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(e);
  }
  // Returns a copy so the caller can compare it without holding the lock.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mu);
    return events;
  }
  // Every callback calls this first; calls is the count that must stop moving after close or
  // destroy.
  void Seen() {
    ++calls;
    if (GetCurrentThreadId() == caller) on_caller_thread = true;
  }
};

void ZELNIK_CALL OnFrame(void* user, const char*, int dim1, int dim2) {
  auto* s = static_cast<Sink*>(user);
  s->Seen();
  s->dim1 = dim1;
  s->dim2 = dim2;
  ++s->frames;
}

void ZELNIK_CALL OnNotify(void* user, const char* json) {
  auto* s = static_cast<Sink*>(user);
  s->Seen();
  s->Add(json);
}

// Only four slots are filled: the URL, both callbacks and the sink as the user pointer. Every
// other slot stays zero.
ZelnikHandle Open(Sink& sink, const char* url) {
  DecoderOpenBlock block = {};
  block.slot[kSlotUrl] = reinterpret_cast<intptr_t>(url);
  block.slot[kSlotNotify] = reinterpret_cast<intptr_t>(&OnNotify);
  block.slot[kSlotFrame] = reinterpret_cast<intptr_t>(&OnFrame);
  block.slot[kSlotUser] = reinterpret_cast<intptr_t>(&sink);
  return ff_open(&block);
}

// Out-of-range values are clamped: width 9999 becomes 4096, and height 0 and noisebytes 0 become
// 1. Empty items in "10,,90" are dropped, and the unknown key "other" is ignored.
TEST(ZelnikStandIn, ScriptKeysAndBounds) {
  zelnik_fake::StreamScript s = zelnik_fake::ParseStreamScript(
      "http://127.0.0.1:28081/live/x.flv?frames=7&width=9999&height=0&fps=30&buffering=10,,90"
      "&loadfail=1&playfail=3&stats=2&burst=4&nohandle=2&noise=7&noisebytes=0&other=5");
  EXPECT_EQ(s.frames, 7);
  EXPECT_EQ(s.width, 4096);
  EXPECT_EQ(s.height, 1);
  EXPECT_EQ(s.fps, 30);
  EXPECT_EQ(s.buffering, (std::vector<int>{10, 90}));
  EXPECT_TRUE(s.load_fail);
  EXPECT_EQ(s.play_fail, 3);
  EXPECT_EQ(s.stats, 2);
  EXPECT_EQ(s.burst, 4);
  EXPECT_EQ(s.no_handle, 2);
  EXPECT_EQ(s.noise, 7);
  EXPECT_EQ(s.noise_bytes, 1);
  // A URL with no query takes the defaults: 50 frames and a single buffering step at 100.
  zelnik_fake::StreamScript none = zelnik_fake::ParseStreamScript("file");
  EXPECT_EQ(none.frames, 50);
  EXPECT_EQ(none.buffering, (std::vector<int>{100}));
}

TEST(ZelnikStandIn, PlaysItsScriptOnItsOwnThread) {
  const struct {
    const char* url;
    int frames;
    std::vector<std::string> events;
  } cases[] = {
      {"zelnik:live?frames=4&width=32&height=16&fps=200&buffering=0,100", 4,
       {R"({"type":"buffingPercentage","value":0})", R"({"type":"buffingPercentage","value":100})"}},
      {"zelnik:live?loadfail=1", 0, {R"({"type":"loadFailed"})"}},
      {"zelnik:live?frames=9&fps=200&playfail=2&buffering=100", 2,
       {R"({"type":"buffingPercentage","value":100})", R"({"type":"playFailed"})"}},
      {"zelnik:live?frames=0&burst=2&buffering=", 0,
       {R"({"type":"onBuffering"})", R"({"type":"stopBuffering"})", R"({"type":"onBuffering"})",
        R"({"type":"stopBuffering"})"}},
  };
  // playfail=2 ends after two of the nine frames with playFailed. loadfail gives loadFailed alone.
  // burst=2 with an empty buffering list gives two onBuffering/stopBuffering pairs and no
  // percentage.
  for (const auto& c : cases) {
    Sink sink;
    ZelnikHandle h = Open(sink, c.url);
    ASSERT_NE(h, 0) << c.url;
    ASSERT_TRUE(WaitFor([&] {
      return sink.frames.load() == c.frames && sink.Events().size() == c.events.size();
    })) << c.url;
    // Waits 50 ms so that any extra callback would show up before the counts are checked.
    Sleep(50);  // nothing more comes
    ff_close(h);
    EXPECT_EQ(sink.Events(), c.events) << c.url;
    EXPECT_EQ(sink.frames.load(), c.frames) << c.url;
    // No callback may arrive on the test thread; the script plays on the fake's own thread.
    EXPECT_FALSE(sink.on_caller_thread.load()) << c.url;
  }
  Sink sink;
  // nohandle=1 makes ff_open fail and return 0.
  EXPECT_EQ(Open(sink, "zelnik:live?nohandle=1"), 0);
}

// Twenty rounds of a fast stream race ff_close against live callbacks. Once close returns, the
// call count must stay still for the next 20 ms.
TEST(ZelnikStandIn, NoCallbackAfterCloseReturns) {
  for (int round = 0; round < 20; ++round) {
    Sink sink;
    ZelnikHandle h = Open(sink, "zelnik:live?frames=100000&fps=1000&stats=1&width=8&height=8");
    ASSERT_NE(h, 0);
    // At least two frames must arrive, so the close lands while frames are flowing.
    ASSERT_TRUE(WaitFor([&] { return sink.frames.load() >= 2; }));
    ff_close(h);
    const int after_close = sink.calls.load();
    Sleep(20);
    ASSERT_EQ(sink.calls.load(), after_close) << "round " << round;
    EXPECT_EQ(sink.dim1, 8);
  }
  // Closing a handle that was never opened returns without calling back.
  ff_close(12345);  // not open: only logged
  EXPECT_STRNE(ff_version(), "");
}

struct P2PSink : Sink {
  std::atomic<int> buffer_asks{0};
};

void DROVANE_CALL OnCreate(void* user, int64_t id, int32_t anchor) {
  auto* s = static_cast<P2PSink*>(user);
  s->Seen();
  s->Add("create " + std::to_string(id) + " " + std::to_string(anchor));
}
void DROVANE_CALL OnP2PFrame(void* user, int64_t id, ZelnikValue a, ZelnikValue, ZelnikValue) {
  auto* s = static_cast<P2PSink*>(user);
  s->Seen();
  s->Add("frame " + std::to_string(id) + " " + std::to_string(a));
}
void DROVANE_CALL OnRemove(void* user, int64_t id) {
  auto* s = static_cast<P2PSink*>(user);
  s->Seen();
  s->Add("remove " + std::to_string(id));
}
int DROVANE_CALL OnBufferLength(void* user, int64_t) {
  auto* s = static_cast<P2PSink*>(user);
  s->Seen();
  ++s->buffer_asks;
  return 0;
}
void DROVANE_CALL OnP2PNotify(void* user, int32_t code, const char* text) {
  auto* s = static_cast<P2PSink*>(user);
  s->Seen();
  s->Add("notify " + std::to_string(code) + " " + text);
}

TEST(DrovaneStandIn, PlaysThePushedAddressAndEndsWithDestroy) {
  P2PSink sink;
  // The fields are the user pointer, a zero, then the create, frame, remove, buffer-length and
  // notify callbacks.
  P2PLayerCallbacks cb = {&sink, 0, OnCreate, OnP2PFrame, OnRemove, OnBufferLength, OnP2PNotify};
  DrovaneLayer layer = P2PLayerCreate(cb);
  ASSERT_NE(layer, 0);
  P2PPushNewVpAddress(layer,
                      "rtmp://127.0.0.1/live/s?anchor=7&id=0x200000003&frames=3&fps=200"
                      "&server=127.0.0.5:1935&notify=1&remove=1",
                      42);
  ASSERT_TRUE(WaitFor([&] { return sink.Events().size() == 7; }));
  // The ID 0x200000003 prints as 2*4294967296+3 = 8589934595. The server notice (code 2) comes
  // first, the frames are numbered 0 to 2, and code 1 carries empty text before remove.
  const std::vector<std::string> expected = {
      "notify 2 127.0.0.5:1935", "create 8589934595 7", "frame 8589934595 0",
      "frame 8589934595 1",      "frame 8589934595 2",  "notify 1 ",
      "remove 8589934595"};
  EXPECT_EQ(sink.Events(), expected);
  // The buffer length is asked once per frame, three times in all.
  EXPECT_EQ(sink.buffer_asks.load(), 3);
  EXPECT_FALSE(sink.on_caller_thread.load());
  EXPECT_EQ(P2PGetFrameBufLen(layer, 0x200000003LL, 0, 0, 0), 3);
  int pulled = 0;
  // Five pulls yield only the three frames that were buffered.
  for (int i = 0; i < 5; ++i) pulled += P2PGetFrame(layer, 0x200000003LL, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(pulled, 3);

  P2PPushNewVpAddress(layer, "x?frames=100000&fps=1000", 0);
  // More than nine events means the second stream is running when destroy is called.
  ASSERT_TRUE(WaitFor([&] { return sink.Events().size() > 9; }));
  P2PLayerDestroy(layer);
  const int after = sink.calls.load();
  Sleep(20);
  EXPECT_EQ(sink.calls.load(), after);
  EXPECT_EQ(P2PGetFrame(layer, 1, 0, 0, 0, 0, 0, 0), 0);  // gone: 0, no crash
}

}  // namespace

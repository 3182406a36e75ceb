// The stand-in video library on its own: this test is its host, as Quellam will be.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clip.h"
#include "fennox.h"
#include "picture.h"

namespace {

using namespace std::chrono_literals;

// One frame callback as recorded; pixels_match is whether the received bytes equal what PaintFrame
// produces for that frame number.
struct Frame {
  int number;     // the fifth callback argument
  int painted;    // the number carried in the first pixel
  int dim1, dim2;
  bool pixels_match;
};

// Context of one open video: records every callback.
class Recorder {
 public:
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> events;
  std::vector<Frame> frames;
  std::vector<std::string> sequence;  // events and "frame N" in arrival order
  bool closed = false;                // set by the test once QuellamClose has returned
  int after_close = 0;                // callbacks that came after that
  bool slow = false;                  // callbacks linger, to widen race windows

  // Rebuilds the expected picture (4 bytes per pixel) for the callback's frame number and
  // clip_frames, compares it with the received bytes, and reads back the number painted into the
  // first pixel; this work happens before the lock, and only the recording is done under mu.
  // Always returns 0.
  static int FrameCb(void* ctx, char* pixels, int dim1, int dim2, int number) {
    auto* r = static_cast<Recorder*>(ctx);
    std::vector<uint8_t> expect(static_cast<size_t>(dim1) * dim2 * 4);
    fennox::PaintFrame(number, r->clip_frames, dim1, dim2, expect.data());
    bool same = std::memcmp(expect.data(), pixels, expect.size()) == 0;
    int painted = fennox::FrameNumberOf(reinterpret_cast<uint8_t*>(pixels));
    // The sleep comes before the lock, so a slow callback holds up the library's caller without
    // blocking the test thread on mu.
    if (r->slow) std::this_thread::sleep_for(1ms);
    std::lock_guard<std::mutex> l(r->mu);
    // A callback arriving once the test has marked the video closed is still recorded, and
    // counted.
    if (r->closed) ++r->after_close;
    r->frames.push_back({number, painted, dim1, dim2, same});
    r->sequence.push_back("frame " + std::to_string(number));
    r->cv.notify_all();
    return 0;
  }
  // The event text goes both into events and into the combined sequence, so ordering against
  // frames can be checked.
  static int EventCb(void* ctx, char* json) {
    auto* r = static_cast<Recorder*>(ctx);
    if (r->slow) std::this_thread::sleep_for(1ms);
    std::lock_guard<std::mutex> l(r->mu);
    if (r->closed) ++r->after_close;
    r->events.push_back(json);
    r->sequence.push_back(json);
    r->cv.notify_all();
    return 0;
  }

  // The predicate runs with mu held, so it may read the vectors directly but must not call
  // FrameCount, which locks mu itself.
  template <class Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds limit = 20s) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, limit, [&] { return pred(); });
  }
  // Takes no lock: meant for use inside WaitFor predicates, where mu is already held.
  bool HasEvent(const std::string& text) {
    for (auto& e : events) {
      if (e == text) return true;
    }
    return false;
  }
  // Locks mu, so it must not be called while mu is held.
  size_t FrameCount() {
    std::lock_guard<std::mutex> l(mu);
    return frames.size();
  }

  // Passed to PaintFrame for the comparison; tests set it to the frames= value of the URL they
  // open, and 30 matches the clip's default frame count.
  int clip_frames = 30;
};

// Lines the library hands to its log callback, kept for the whole test program and guarded by
// g_library_log_mu.
std::vector<std::string> g_library_log;
std::mutex g_library_log_mu;
void __cdecl LibraryLog(int, const char* text) {
  std::lock_guard<std::mutex> l(g_library_log_mu);
  g_library_log.push_back(text);
}

class FennoxTest : public ::testing::Test {
 protected:
  // Each test gets its own call log, named from process id and tick count, with any leftover file
  // deleted before the variable is set.
  void SetUp() override {
    wchar_t dir[MAX_PATH];
    ::GetTempPathW(MAX_PATH, dir);
    wchar_t name[MAX_PATH + 64];
    std::swprintf(name, MAX_PATH + 64, L"%lsfennox_calls_%lu_%lu.log", dir, ::GetCurrentProcessId(),
                  ::GetTickCount());
    log_path_ = name;
    ::DeleteFileW(log_path_.c_str());
    QuellamSetWriteLogCallback(&LibraryLog);  // before the log is named: not one of the calls
    ::SetEnvironmentVariableW(L"FENNOX_CALL_LOG", log_path_.c_str());
  }
  void TearDown() override {
    ::SetEnvironmentVariableW(L"FENNOX_CALL_LOG", nullptr);
    ::DeleteFileW(log_path_.c_str());
  }

  // QuellamOpen takes a writable char*, so the URL is copied into a null-terminated buffer; mode
  // is 0 and the same Recorder is the context of both callbacks.
  void* Open(const std::string& url, Recorder* r) {
    std::vector<char> text(url.begin(), url.end());
    text.push_back('\0');
    return QuellamOpen(text.data(), 0, &Recorder::FrameCb, &Recorder::EventCb, r);
  }

  // The call log with the trailing " @thread" cut off; threads collects the ids.
  std::vector<std::string> CallLog(std::vector<std::string>* threads = nullptr) {
    std::ifstream in(log_path_.c_str());
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
      // The last " @" marks the thread suffix; when it is missing, substr(0, npos) keeps the whole
      // line and the thread entry is empty.
      size_t at = line.rfind(" @");
      if (threads != nullptr) threads->push_back(at == std::string::npos ? "" : line.substr(at));
      lines.push_back(line.substr(0, at));
    }
    return lines;
  }

  std::wstring log_path_;
};

// Unknown keys such as colour and a trailing & are ignored; any bad value makes the whole URL
// unplayable, and the other fields of an unplayable description are not checked.
TEST(FennoxClip, UrlDescribesTheClip) {
  struct Case {
    const char* url;
    bool playable;
    int frames, width, height, fps, fail, extra;
    bool non_json, no_handle;
  } cases[] = {
      {"fennox:clip", true, 30, 320, 180, 30, 0, 0, false, false},
      {"fennox:clip?frames=5&width=64&height=48&fps=50", true, 5, 64, 48, 50, 0, 0, false, false},
      {"fennox:clip?fail=3&extra=2&nonjson=1", true, 30, 320, 180, 30, 3, 2, true, false},
      {"fennox:clip?nohandle=1&colour=red&", true, 30, 320, 180, 30, 0, 0, false, true},
      {"fennox:clip?frames=0", true, 0, 320, 180, 30, 0, 0, false, false},
      {"fennox:clip?width=4096&height=4096", true, 30, 4096, 4096, 30, 0, 0, false, false},
      // Out of range or not a number: media the library cannot play.
      {"fennox:clip?width=0", false, 30, 320, 180, 30, 0, 0, false, false},
      {"fennox:clip?fps=abc", false, 30, 320, 180, 30, 0, 0, false, false},
      {"fennox:clip?frames=7x", false, 30, 320, 180, 30, 0, 0, false, false},
      {"fennox:clip?nonjson=2", false, 30, 320, 180, 30, 0, 0, false, false},
      {"fennox:clips", false, 30, 320, 180, 30, 0, 0, false, false},
      {"C:\\videos\\intro.mp4", false, 30, 320, 180, 30, 0, 0, false, false},
      {"", false, 30, 320, 180, 30, 0, 0, false, false},
      {nullptr, false, 30, 320, 180, 30, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url != nullptr ? c.url : "(null)");
    fennox::ClipDescription s = fennox::ParseClipUrl(c.url);
    EXPECT_EQ(s.playable, c.playable);
    if (!c.playable) continue;
    EXPECT_EQ(s.frames, c.frames);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    EXPECT_EQ(s.fps, c.fps);
    EXPECT_EQ(s.fail, c.fail);
    EXPECT_EQ(s.extra, c.extra);
    EXPECT_EQ(s.non_json, c.non_json);
    EXPECT_EQ(s.no_handle, c.no_handle);
  }
}

TEST_F(FennoxTest, PlaysTheClipFrameByFrameWithItsEvents) {
  Recorder r;
  r.clip_frames = 5;
  // At 200 fps the 5-frame clip lasts 5 / 200 = 0.025 s; the expected sequence has a progress
  // event after every second frame, at position (frame + 1) / fps, e.g. frame 3 gives 4 / 200 =
  // 0.020, plus the one plain-text line.
  void* h = Open("fennox:clip?frames=5&width=16&height=8&fps=200&extra=2&nonjson=1", &r);
  ASSERT_NE(h, nullptr);
  QuellamPlay(h);
  QuellamSetVolume(h, 0.5f);
  ASSERT_TRUE(r.WaitFor([&] { return r.HasEvent("{\"type\":\"onPlayCompleted\"}"); }));
  QuellamClose(h);

  std::vector<std::string> expect = {
      "{\"type\":\"onPlayPrepare\",\"code\":0}",
      "fennox: buffer filled, playing",
      "frame 0",
      "frame 1",
      "{\"type\":\"onPlayProgress\",\"frame\":1,\"position\":0.010,\"duration\":0.025}",
      "frame 2",
      "frame 3",
      "{\"type\":\"onPlayProgress\",\"frame\":3,\"position\":0.020,\"duration\":0.025}",
      "frame 4",
      "{\"type\":\"onPlayCompleted\"}",
  };
  EXPECT_EQ(r.sequence, expect);
  for (const Frame& f : r.frames) {
    EXPECT_EQ(f.dim1, 16);
    EXPECT_EQ(f.dim2, 8);
    EXPECT_EQ(f.painted, f.number);
    EXPECT_TRUE(f.pixels_match) << "frame " << f.number;
  }

  std::vector<std::string> threads;
  std::vector<std::string> calls = CallLog(&threads);
  ASSERT_GE(calls.size(), 4u);
  // The last four logged calls are this test's Open, Play, SetVolume and Close; the handle id is
  // the "#..." suffix of the Open line.
  std::string open = calls[calls.size() - 4];
  size_t hash = open.rfind("#");
  std::string id = open.substr(hash);
  EXPECT_EQ(open, "QuellamOpen url=fennox:clip?frames=5&width=16&height=8&fps=200&extra=2&nonjson=1"
                  " mode=0 -> " + id);
  EXPECT_EQ(calls[calls.size() - 3], "QuellamPlay " + id);
  EXPECT_EQ(calls[calls.size() - 2], "QuellamSetVolume " + id + " 0.500");
  EXPECT_EQ(calls[calls.size() - 1], "QuellamClose " + id);
  char mine[32];
  std::snprintf(mine, sizeof(mine), " @%lu", ::GetCurrentThreadId());
  // Every call was logged with the test thread's id, the thread that made the calls.
  for (const std::string& t : threads) EXPECT_EQ(t, mine);

  std::lock_guard<std::mutex> l(g_library_log_mu);
  bool opened = false;
  // The library's own log names the same handle id as the call log.
  for (auto& line : g_library_log) opened |= line.rfind("fennox: open " + id + " ", 0) == 0;
  EXPECT_TRUE(opened) << "the library's own log lines reach the log callback";
}

// A failed open still returns a handle: the fail= code is reported as given, negative codes
// included, and media that cannot be played reports code 2.
TEST_F(FennoxTest, AFailedOpenReportsItsCodeAndPlaysNothing) {
  struct Case {
    const char* url;
    const char* prepare;
  } cases[] = {
      {"fennox:clip?fail=3", "{\"type\":\"onPlayPrepare\",\"code\":3}"},
      {"fennox:clip?fail=-5", "{\"type\":\"onPlayPrepare\",\"code\":-5}"},
      {"C:\\videos\\intro.mp4", "{\"type\":\"onPlayPrepare\",\"code\":2}"},
      {"fennox:clip?width=0", "{\"type\":\"onPlayPrepare\",\"code\":2}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Recorder r;
    void* h = Open(c.url, &r);
    ASSERT_NE(h, nullptr);
    QuellamPlay(h);
    ASSERT_TRUE(r.WaitFor([&] { return !r.events.empty(); }));
    std::this_thread::sleep_for(100ms);  // room for anything that should not come
    QuellamClose(h);
    // Only the prepare event arrives: no frame and no further event after a failed open.
    EXPECT_EQ(r.sequence, std::vector<std::string>{c.prepare});
  }
}

TEST_F(FennoxTest, AnOpenWithoutHandleAndCallsOnBadHandlesAreHarmless) {
  Recorder r;
  void* h = Open("fennox:clip?nohandle=1", &r);
  // nohandle=1 makes the open itself return null.
  EXPECT_EQ(h, nullptr);
  int not_a_video = 0;
  for (void* bad : {static_cast<void*>(nullptr), static_cast<void*>(&not_a_video)}) {
    QuellamPlay(bad);
    QuellamSetVolume(bad, 1.0f);
    QuellamSetPlaySpeed(bad, 2.0f);
    QuellamSeek(bad, 1.0);
    QuellamPause(bad);
    QuellamResume(bad);
    QuellamClose(bad);
  }
  std::vector<std::string> calls = CallLog();
  // One Open plus seven calls for each of the two bad handles gives 1 + 2 x 7 = 15 log lines; the
  // null pass logs its handle as #0.
  ASSERT_EQ(calls.size(), 15u);
  EXPECT_EQ(calls[0], "QuellamOpen url=fennox:clip?nohandle=1 mode=0 -> #0");
  EXPECT_EQ(calls[1], "QuellamPlay #0");
  EXPECT_EQ(calls[2], "QuellamSetVolume #0 1.000");
  EXPECT_EQ(calls[3], "QuellamSetPlaySpeed #0 2.000");
  EXPECT_EQ(calls[4], "QuellamSeek #0 1.000");
  EXPECT_EQ(calls[7], "QuellamClose #0");
  // No callback reaches the recorder for an open that returned no handle.
  EXPECT_TRUE(r.sequence.empty());
}

// Closing while frames and events stream in, many times over: once QuellamClose has returned
// nothing may call back, or the host would be called on freed state.
TEST_F(FennoxTest, NoCallbackComesAfterCloseHasReturned) {
  Recorder r;  // outlives every video, so a late callback is counted rather than a crash
  r.slow = true;
  r.clip_frames = 100000;
  for (int round = 0; round < 20; ++round) {
    {
      std::lock_guard<std::mutex> l(r.mu);
      // after_close is never reset, so it adds up the stragglers of all 20 rounds.
      r.closed = false;
      r.frames.clear();
    }
    void* h = Open("fennox:clip?frames=100000&width=64&height=64&fps=1000&extra=1", &r);
    ASSERT_NE(h, nullptr);
    QuellamPlay(h);
    // round % 4 waits for 1 to 4 frames, so Close lands at a different point of playback in each
    // round.
    ASSERT_TRUE(r.WaitFor([&] { return r.frames.size() >= static_cast<size_t>(1 + round % 4); }));
    QuellamClose(h);
    std::lock_guard<std::mutex> l(r.mu);
    // closed is set only after QuellamClose has returned; any callback counted from here on came
    // too late.
    r.closed = true;
  }
  std::this_thread::sleep_for(200ms);  // room for a straggler to show itself
  std::lock_guard<std::mutex> l(r.mu);
  EXPECT_EQ(r.after_close, 0);
}

TEST_F(FennoxTest, PauseHoldsFramesAndASeekWhilePausedPicksTheNextFrame) {
  Recorder r;
  r.clip_frames = 60;
  void* h = Open("fennox:clip?frames=60&width=8&height=8&fps=100", &r);
  ASSERT_NE(h, nullptr);
  QuellamPlay(h);
  ASSERT_TRUE(r.WaitFor([&] { return r.frames.size() >= 2; }));
  QuellamPause(h);
  // The frame count taken right after Pause; nothing may be added to it until Resume.
  const size_t held = r.FrameCount();
  QuellamSeek(h, 0.45);  // 45 frames in at 100 per second
  // Changing the speed while paused must not release a frame either.
  QuellamSetPlaySpeed(h, 4.0f);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(r.FrameCount(), held) << "no frame while paused";
  QuellamResume(h);
  ASSERT_TRUE(r.WaitFor([&] { return r.frames.size() > held; }));
  {
    std::lock_guard<std::mutex> l(r.mu);
    // The first frame after Resume is the seek target, not the frame the pause interrupted.
    EXPECT_EQ(r.frames[held].number, 45);
  }
  ASSERT_TRUE(r.WaitFor([&] { return r.HasEvent("{\"type\":\"onPlayCompleted\"}"); }));
  // At the end the clip stays put until a seek starts it again.
  const size_t played = r.FrameCount();
  // After completion a seek to 0 plays again from frame 0.
  QuellamSeek(h, 0.0);
  ASSERT_TRUE(r.WaitFor([&] { return r.frames.size() > played; }));
  {
    std::lock_guard<std::mutex> l(r.mu);
    EXPECT_EQ(r.frames[played].number, 0);
  }
  QuellamClose(h);

  std::vector<std::string> calls = CallLog();
  // Open, Play, Pause, Seek, SetPlaySpeed, Resume, Seek and Close: eight calls in that order.
  ASSERT_EQ(calls.size(), 8u);
  std::string id = calls[0].substr(calls[0].rfind('#'));
  EXPECT_EQ(calls[2], "QuellamPause " + id);
  EXPECT_EQ(calls[3], "QuellamSeek " + id + " 0.450");
  EXPECT_EQ(calls[4], "QuellamSetPlaySpeed " + id + " 4.000");
  EXPECT_EQ(calls[5], "QuellamResume " + id);
  EXPECT_EQ(calls[6], "QuellamSeek " + id + " 0.000");
}

}  // namespace

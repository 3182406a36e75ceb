// The live session's paths as a game sees them, through Lorvex64.dll and LorvexApp.exe against
// the web-service stand-in and the stand-in decoder:
//  - frames: the decoder delivers 1920x1080 frames as fast as it can; frames per second that
//    reach OnVideoFrame and the share dropped on the way (the session's gate before the
//    buffer is full, the frame memory's wait for the library), beside the limit: the two
//    copies of the same bytes (into the frame memory, out of it) back to back in one process;
//  - events: a burst of decoder events; events per second from the decoder's callback to
//    OnPlayerMessage.
//
//   bench_live_session PORT [FRAMES]
// PORT: the web-service stand-in, answering channel 901 with the frame script and 902 with
// the event burst (bench.sh sets it up). Runs from a folder holding Lorvex64.dll, LorvexApp.exe
// and the stand-in zelnik.dll and drovane.dll.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "child_process.h"
#include "lorvex.h"

namespace {

LONGLONG Qpc() {
  LARGE_INTEGER t;
  ::QueryPerformanceCounter(&t);
  return t.QuadPart;
}

double Seconds(LONGLONG ticks) {
  LARGE_INTEGER f;
  ::QueryPerformanceFrequency(&f);
  return static_cast<double>(ticks) / static_cast<double>(f.QuadPart);
}

class BenchListener : public PlayerListener {
 public:
  void OnVideoFrame(int, int, const void*) override {
    const LONGLONG now = Qpc();
    std::lock_guard<std::mutex> lock(mutex_);
    if (frames_ == 0) first_frame_ = now;
    last_frame_ = now;
    ++frames_;
    changed_.notify_all();
  }
  void OnPlayerMessage(const char* json) override {
    const LONGLONG now = Qpc();
    if (std::strstr(json, "Buffering\"") == nullptr) return;  // onBuffering / stopBuffering
    std::lock_guard<std::mutex> lock(mutex_);
    if (events_ == 0) first_event_ = now;
    last_event_ = now;
    ++events_;
    changed_.notify_all();
  }
  void OnPlayerStatus(int code) override { std::printf("status %d\n", code); }
  void OnPlayerReleased() override {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  // Waits until count of what counter counts have come, or nothing came for quiet_ms.
  template <typename F>
  void WaitFor(F&& counter, int count, int quiet_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    int seen = -1;
    while (counter() < count) {
      seen = counter();
      changed_.wait_for(lock, std::chrono::milliseconds(quiet_ms));
      if (counter() == seen) break;
    }
  }
  void WaitReleased() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int frames_ = 0;
  LONGLONG first_frame_ = 0, last_frame_ = 0;
  int events_ = 0;
  LONGLONG first_event_ = 0, last_event_ = 0;
  bool released_ = false;
};

std::string PlayUrl(const std::string& port, int file) {
  const std::string host = "127.0.0.1%3A" + port;
  return "http://127.0.0.1/live?file=" + std::to_string(file) + "&host=" + host +
         "&query=http%3A%2F%2F" + host + "%2Fquery";
}

// One play: runs until the decoder's script is over, then stops and releases.
template <typename F>
void PlayOnce(CreateLorvexProc create, BenchListener& listener, const std::string& url,
              F&& wait) {
  KALMORA_VX::Lorvex* player = create(&listener);
  player->PlayLiveUrl(url.c_str(), "pcsdk", "", "1", "bench-sid", "", "", "", 0);
  wait();
  player->Stop();
  player->Release();
  listener.WaitReleased();
}

// The two copies every frame takes, done back to back in one process.
double CopyLimit(size_t bytes, int rounds) {
  std::vector<char> src(bytes, 1), block(bytes), out(bytes);
  const LONGLONG start = Qpc();
  for (int i = 0; i < rounds; ++i) {
    src[0] = static_cast<char>(i);
    std::memcpy(block.data(), src.data(), bytes);
    std::memcpy(out.data(), block.data(), bytes);
  }
  const double s = Seconds(Qpc() - start);
  return out[0] == static_cast<char>(rounds - 1) && s > 0 ? rounds / s : 0.0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_live_session PORT [FRAMES]\n");
    return 3;
  }
  char port[16];
  std::snprintf(port, sizeof port, "%ls", argv[1]);
  const int script_frames = argc > 2 ? std::wcstol(argv[2], nullptr, 10) : 300;
  const wchar_t* dll = sizeof(void*) == 8 ? L"Lorvex64.dll" : L"Lorvex.dll";
  HMODULE library = ::LoadLibraryW((kit_test::ExeDir() + dll).c_str());
  auto create = library == nullptr
                    ? nullptr
                    : reinterpret_cast<CreateLorvexProc>(
                          reinterpret_cast<void*>(::GetProcAddress(library, "CreateLorvex")));
  if (create == nullptr) return 3;

  BenchListener frames;
  PlayOnce(create, frames, PlayUrl(port, 901), [&] {
    frames.WaitFor([&] { return frames.frames_; }, script_frames, 5000);
  });
  const double span = Seconds(frames.last_frame_ - frames.first_frame_);
  const double fps = frames.frames_ > 1 && span > 0 ? (frames.frames_ - 1) / span : 0.0;
  std::printf("frames 1920x1080  delivered by the decoder %d  reached OnVideoFrame %d  "
              "dropped %.1f %%  %.1f frames/s\n",
              script_frames, frames.frames_,
              100.0 * (script_frames - frames.frames_) / script_frames, fps);
  std::printf("limit: two copies of 1920x1080x4 bytes back to back  %.1f frames/s\n",
              CopyLimit(size_t(1920) * 1080 * 4, 200));

  BenchListener events;
  const int burst_events = 2 * 5000;
  PlayOnce(create, events, PlayUrl(port, 902), [&] {
    events.WaitFor([&] { return events.events_; }, burst_events, 5000);
  });
  const double event_span = Seconds(events.last_event_ - events.first_event_);
  std::printf("events: %d of %d reached OnPlayerMessage  %.0f events/s\n", events.events_,
              burst_events,
              events.events_ > 1 && event_span > 0 ? (events.events_ - 1) / event_span : 0.0);
  return 0;
}

// Frames through the player client library, as a game sees them: a player process writes
// frames at 30 and 60 per second into its frame memory, Lorvex64.dll copies each one out and
// calls the game's OnVideoFrame. Per frame size and rate: frames delivered per second,
// latency from the player's WriteFrame to OnVideoFrame (p50, p99), frames dropped and frames
// delivered twice; beside it, the limit: the two copies of the same frame (into the block,
// out of it) done back to back in one process.
//
//   bench_lorvex [seconds per run, default 3]
// Runs from a folder holding Lorvex64.dll and bench_player as "LorvexApp.exe".
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "lorvex.h"

namespace {

LONGLONG Qpc() {
  LARGE_INTEGER t;
  ::QueryPerformanceCounter(&t);
  return t.QuadPart;
}

double QpcMs(LONGLONG ticks) {
  static const double freq = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  return static_cast<double>(ticks) * 1000.0 / freq;
}

struct Delivery {
  uint32_t seq;
  LONGLONG written;
  LONGLONG delivered;
};

class BenchListener : public PlayerListener {
 public:
  void OnVideoFrame(int dim1, int dim2, const void* pixels) override {
    const LONGLONG now = Qpc();
    if (dim1 <= 0 || dim2 <= 0) return;
    Delivery d;
    std::memcpy(&d.seq, pixels, 4);
    std::memcpy(&d.written, static_cast<const uint8_t*>(pixels) + 4, 8);
    d.delivered = now;
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(d);
  }
  void OnPlayerMessage(const char* json) override {
    if (std::strstr(json, "\"frames_done\"") != nullptr) Signal(done_);
  }
  void OnPlayerStatus(int) override { Signal(done_); }
  void OnPlayerReleased() override { Signal(released_); }

  void Reset(size_t expected) {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
    frames_.reserve(expected * 2);
    done_ = false;
  }
  bool WaitDone(DWORD ms) { return Wait(done_, ms); }
  bool WaitReleased(DWORD ms) { return Wait(released_, ms); }
  std::vector<Delivery> Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  void Signal(bool& flag) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      flag = true;
    }
    cv_.notify_all();
  }
  bool Wait(bool& flag, DWORD ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return flag; });
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Delivery> frames_;
  bool done_ = false;
  bool released_ = false;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

// Two copies of one frame, as the player's write and the library's read do them.
double TwoCopiesMs(size_t bytes) {
  std::vector<uint8_t> source(bytes, 1), block(bytes + 1024), copy(bytes);
  const int reps = bytes > 20000000 ? 20 : 50;
  std::memcpy(block.data() + 1024, source.data(), bytes);  // fault the pages in first
  std::memcpy(copy.data(), block.data() + 1024, bytes);
  const LONGLONG start = Qpc();
  for (int i = 0; i < reps; ++i) {
    source[0] = static_cast<uint8_t>(i);
    std::memcpy(block.data() + 1024, source.data(), bytes);
    std::memcpy(copy.data(), block.data() + 1024, bytes);
  }
  const double ms = QpcMs(Qpc() - start) / reps;
  if (copy[0] != static_cast<uint8_t>(reps - 1)) std::printf("?");
  return ms;
}

std::wstring ExeFolder() {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L"\\/") + 1);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int seconds = argc > 1 ? std::max(1, _wtoi(argv[1])) : 3;
  HMODULE library = ::LoadLibraryW((ExeFolder() + L"Lorvex64.dll").c_str());
  auto create = library != nullptr ? reinterpret_cast<CreateLorvexProc>(reinterpret_cast<void*>(
                                         ::GetProcAddress(library, "CreateLorvex")))
                                   : nullptr;
  if (create == nullptr) {
    std::printf("cannot load Lorvex64.dll beside the program\n");
    return 1;
  }
  BenchListener listener;
  KALMORA_VX::Lorvex* player = create(&listener);
  if (player == nullptr) return 1;

  struct Size {
    const char* name;
    int w, h;
  } const sizes[] = {{"720p", 1280, 720}, {"1080p", 1920, 1080}, {"4K", 3840, 2160}};
  std::printf("%-6s %4s %5s %9s %8s %7s %5s %8s %8s | %11s %9s\n", "frame", "fps", "sent",
              "delivered", "per s", "dropped", "dup", "p50 ms", "p99 ms", "2 copies ms",
              "limit/s");
  int rc = 0;
  for (const Size& size : sizes) {
    const double copies = TwoCopiesMs(size_t(size.w) * size_t(size.h) * 4);
    for (int fps : {30, 60}) {
      const int sent = fps * seconds;
      listener.Reset(sent);
      char request[160];
      std::snprintf(request, sizeof request,
                    "{\"width\":%d,\"height\":%d,\"fps\":%d,\"frames\":%d}", size.w, size.h, fps,
                    sent);
      player->PlayLive(0, request);
      const bool finished = listener.WaitDone(60000 + 2000u * seconds);
      player->Stop();
      ::Sleep(100);  // let the frames already announced arrive
      const std::vector<Delivery> frames = listener.Frames();
      std::vector<bool> seen(sent + 2, false);
      std::vector<double> latency;
      int dup = 0;
      for (const Delivery& d : frames) {
        if (d.seq == 0 || d.seq > static_cast<uint32_t>(sent)) continue;
        if (seen[d.seq]) {
          ++dup;
          continue;
        }
        seen[d.seq] = true;
        latency.push_back(QpcMs(d.delivered - d.written));
      }
      const int unique = static_cast<int>(latency.size());
      double rate = 0;
      if (frames.size() > 1) {
        rate = (frames.size() - 1) / (QpcMs(frames.back().delivered - frames.front().delivered) / 1000.0);
      }
      std::printf("%-6s %4d %5d %9d %8.1f %7d %5d %8.2f %8.2f | %11.2f %9.0f%s\n", size.name, fps,
                  sent, unique, rate, sent - unique, dup, Percentile(latency, 0.5),
                  Percentile(latency, 0.99), copies, 1000.0 / copies,
                  finished ? "" : "  (player did not finish)");
      if (!finished) rc = 2;
      ::Sleep(300);  // the stopped player winds down
    }
  }
  player->Release();
  listener.WaitReleased(30000);
  return rc;
}

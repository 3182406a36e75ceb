// The player side of bench_lorvex: a player on the framework that writes frames at a steady
// rate, each stamped right before PlayerApp::WriteFrame, so the game can measure the whole
// road from the player's write to its own OnVideoFrame. (The test player numbers its frames
// but carries no time.) Copied beside the library as "LorvexApp.exe".
//
// "/videoinfo" keys: "width", "height", "fps", "frames". Pixels: bytes 0-3 the sequence
// number from 1, bytes 4-11 the QueryPerformanceCounter value at the write.
// Events: {"type":"frames_done","count":n} after the last frame. Command "Stop" quits.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/player_app.h"
#include "base/json_guard.h"
#include "helpers/player_helpers.h"

namespace {

cJSON* DecodedArg(const std::wstring& base64) {
  std::string text;
  Base64DecodeToString(ToNarrow(base64, CP_ACP), text);
  return cJSON_Parse(text.c_str());
}

class BenchPlayer : public PlayerApp {
 public:
  void Start() override {
    ScopedJson info(DecodedArg(GetArg(L"videoinfo", L"")));
    width_ = JsonGetInt(info.Get(), "width", 1280);
    height_ = JsonGetInt(info.Get(), "height", 720);
    fps_ = JsonGetInt(info.Get(), "fps", 30);
    frames_ = JsonGetInt(info.Get(), "frames", 90);
    writer_ = std::thread([this] { WriteFrames(); });
  }
  void Stop() override {
    stopping_ = true;
    if (writer_.joinable()) writer_.join();
  }
  void OnCommand(const std::string& cmd, const std::string&) override {
    if (cmd == "Stop") PostQuit();
  }

 private:
  void WriteFrames() {
    const size_t bytes = size_t(width_) * size_t(height_) * 4;
    std::vector<uint8_t> pixels(bytes);
    for (size_t i = 0; i < bytes; ++i) pixels[i] = static_cast<uint8_t>(i * 7);
    LARGE_INTEGER freq, start, now;
    ::QueryPerformanceFrequency(&freq);
    ::QueryPerformanceCounter(&start);
    ::timeBeginPeriod(1);
    for (int seq = 1; seq <= frames_ && !stopping_; ++seq) {
      // On the frame's own time slot, so a late frame does not push the later ones back.
      const LONGLONG due = start.QuadPart + freq.QuadPart * (seq - 1) / fps_;
      for (;;) {
        ::QueryPerformanceCounter(&now);
        if (now.QuadPart >= due || stopping_) break;
        const LONGLONG ms = (due - now.QuadPart) * 1000 / freq.QuadPart;
        ::Sleep(ms > 1 ? static_cast<DWORD>(ms - 1) : 0);
      }
      const uint32_t s = static_cast<uint32_t>(seq);
      std::memcpy(pixels.data(), &s, 4);
      ::QueryPerformanceCounter(&now);
      std::memcpy(pixels.data() + 4, &now.QuadPart, 8);
      WriteFrame(width_, height_, pixels.data());
    }
    ::timeEndPeriod(1);
    const std::string done = "{\"type\":\"frames_done\",\"count\":" + std::to_string(frames_) + "}";
    NotifyEvent(done.c_str());
  }

  int width_ = 1280, height_ = 720, fps_ = 30, frames_ = 90;
  std::thread writer_;
  std::atomic<bool> stopping_{false};
};

BenchPlayer g_app;

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return PlayerProcessMain(L"bench_player"); }

// A stand-in game for live streams: loads the client library from its own folder as a game
// does, calls PlayLiveUrl, checks every frame it receives byte for byte against the stand-in
// decoder's picture, and keeps a few as PNG files.
//
//   session_game.exe LOG PLAYURL WAIT_FRAMES SCRIPT_FRAMES [OUT_DIR [COUNT [EVERY]]]
//
// LOG: the file the lines go to besides standard output ("-": none). SCRIPT_FRAMES: the
// "frames" of the decoder scripts played (the picture depends on it). The play ends with
// Stop and Release once WAIT_FRAMES frames have arrived, or at a status, or after a minute.
// Lines: "message <json>", "status <code>", "frame <dim1>x<dim2> n=<number> bytes=<ok|bad>",
// "saved <path>", then "frames <received> bad <count>". Exit code 0 when WAIT_FRAMES frames
// arrived, all of them right; 1 otherwise; 3 when the library could not be used.
#include <windows.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "child_process.h"
#include "lorvex.h"
#include "picture.h"
#include "png_writer.h"

namespace {

constexpr DWORD kPlayLimitMs = 60000;

std::string Utf8(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, &s[0], n, nullptr, nullptr);
  return s;
}

class CheckingListener : public PlayerListener {
 public:
  CheckingListener(FILE* log, int wait_frames, int script_frames, std::wstring out_dir,
                   int count, int every)
      : log_(log),
        wait_frames_(wait_frames),
        script_frames_(script_frames),
        out_dir_(std::move(out_dir)),
        count_(count),
        every_(every > 0 ? every : 1) {}

  void OnVideoFrame(int dim1, int dim2, const void* pixels) override {
    const auto* p = static_cast<const uint8_t*>(pixels);
    bool ok = p != nullptr && dim1 > 0 && dim2 > 0;
    int number = -1;
    if (ok) {
      number = fennox::FrameNumberOf(p);
      const size_t bytes = static_cast<size_t>(dim1) * dim2 * 4;
      expected_.resize(bytes);
      fennox::PaintFrame(number, script_frames_, dim1, dim2, expected_.data());
      ok = std::memcmp(expected_.data(), p, bytes) == 0;
    }
    Line("frame %dx%d n=%d bytes=%s", dim1, dim2, number, ok ? "ok" : "bad");
    const int index = received_;
    if (ok && !out_dir_.empty() && saved_ < count_ && index % every_ == 0) {
      wchar_t name[64];
      std::swprintf(name, 64, L"\\frame_%d.png", saved_ + 1);
      const std::wstring path = out_dir_ + name;
      if (kit_test::WritePngFromBgra(path, dim1, dim2, p)) {
        ++saved_;
        Line("saved %s", Utf8(path.c_str()).c_str());
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++received_;
    bad_ += ok ? 0 : 1;
    if (received_ >= wait_frames_) Finish();
  }
  void OnPlayerMessage(const char* json) override {
    Line("message %s", json != nullptr ? json : "(null)");
  }
  void OnPlayerStatus(int code) override {
    Line("status %d", code);
    std::lock_guard<std::mutex> lock(mutex_);
    Finish();
  }
  void OnPlayerReleased() override {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  void WaitFinished() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(kPlayLimitMs), [&] { return finished_; });
  }
  bool WaitReleased() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kPlayLimitMs),
                             [&] { return released_; });
  }
  int Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  int Bad() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bad_;
  }

  void Line(const char* format, ...) __attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3))) {
    char text[8192];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(log_mutex_);
    std::printf("%s\n", text);
    std::fflush(stdout);
    if (log_ != nullptr) {
      std::fprintf(log_, "%s\n", text);
      std::fflush(log_);
    }
  }

 private:
  void Finish() {  // mutex_ held
    finished_ = true;
    changed_.notify_all();
  }

  FILE* log_;
  const int wait_frames_;
  const int script_frames_;
  const std::wstring out_dir_;
  const int count_;
  const int every_;
  std::vector<uint8_t> expected_;  // worker thread only
  int saved_ = 0;
  std::mutex log_mutex_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int received_ = 0;
  int bad_ = 0;
  bool finished_ = false;
  bool released_ = false;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: session_game LOG PLAYURL WAIT_FRAMES SCRIPT_FRAMES [OUT_DIR [COUNT [EVERY]]]\n");
    return 3;
  }
  FILE* log = std::wcscmp(argv[1], L"-") == 0 ? nullptr : ::_wfopen(argv[1], L"wb");
  const std::string play_url = Utf8(argv[2]);
  const int wait_frames = std::wcstol(argv[3], nullptr, 10);
  const int script_frames = std::wcstol(argv[4], nullptr, 10);
  const std::wstring out_dir = argc > 5 ? argv[5] : L"";
  const int count = argc > 6 ? std::wcstol(argv[6], nullptr, 10) : 4;
  const int every = argc > 7 ? std::wcstol(argv[7], nullptr, 10) : 10;
  if (!out_dir.empty()) ::CreateDirectoryW(out_dir.c_str(), nullptr);

  const wchar_t* dll = sizeof(void*) == 8 ? L"Lorvex64.dll" : L"Lorvex.dll";
  HMODULE library = ::LoadLibraryW((kit_test::ExeDir() + dll).c_str());
  auto create = library == nullptr
                    ? nullptr
                    : reinterpret_cast<CreateLorvexProc>(
                          reinterpret_cast<void*>(::GetProcAddress(library, "CreateLorvex")));
  if (create == nullptr) {
    std::fprintf(stderr, "cannot use %ls\n", dll);
    return 3;
  }

  CheckingListener listener(log, wait_frames, script_frames, out_dir, count, every);
  KALMORA_VX::Lorvex* player = create(&listener);
  if (player == nullptr) return 3;
  player->PlayLiveUrl(play_url.c_str(), "pcsdk", "", "1", "e2e-sid", "", "", "", 0);
  listener.WaitFinished();
  player->Stop();
  player->Release();
  listener.WaitReleased();
  const int received = listener.Received();
  const int bad = listener.Bad();
  listener.Line("frames %d bad %d", received, bad);
  if (log != nullptr) std::fclose(log);
  return received >= wait_frames && bad == 0 ? 0 : 1;
}

// A stand-in game that plays one video through the client library and keeps pictures of it:
// it loads the library from its own folder with LoadLibrary/GetProcAddress, as a game does,
// calls PlayVideo, and saves a few of the frames its listener receives as PNG files.
//
//   clip_game.exe URL OUT_DIR [COUNT [EVERY]]
//
// Saves frame 0, EVERY, 2 x EVERY, ... of those received (COUNT files at most, default 4,
// EVERY default 10) as OUT_DIR\frame_<k>.png, prints every event and status, and ends the
// play at "onPlayCompleted" (or a status) with Stop and Release. Exit code 0 when the video
// completed and every file was written, 1 otherwise, 3 when the library could not be used.
#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "lorvex.h"
#include "png_writer.h"

namespace {

constexpr DWORD kPlayLimitMs = 60000;

std::wstring ExeFolder() {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L"\\/") + 1);
}

class SavingListener : public PlayerListener {
 public:
  SavingListener(std::wstring out_dir, int count, int every)
      : out_dir_(std::move(out_dir)), count_(count), every_(every > 0 ? every : 1) {}

  void OnVideoFrame(int dim1, int dim2, const void* pixels) override {
    const int index = received_++;
    if (index == 0) std::printf("first frame: %d x %d\n", dim1, dim2);
    if (saved_ >= count_ || index % every_ != 0) return;
    wchar_t name[64];
    std::swprintf(name, 64, L"\\frame_%d.png", saved_ + 1);
    const std::wstring path = out_dir_ + name;
    if (kit_test::WritePngFromBgra(path, dim1, dim2, static_cast<const uint8_t*>(pixels))) {
      ++saved_;
      std::printf("saved frame %d (%d x %d) as %ls\n", index, dim1, dim2, path.c_str());
    } else {
      write_failed_ = true;
      std::printf("could not write %ls\n", path.c_str());
    }
    std::fflush(stdout);
  }
  void OnPlayerMessage(const char* json) override {
    const std::string text = json != nullptr ? json : "";
    std::printf("event %s\n", text.c_str());
    std::fflush(stdout);
    if (text.find("\"onPlayCompleted\"") != std::string::npos) Finish(true);
  }
  void OnPlayerStatus(int code) override {
    std::printf("status %d\n", code);
    std::fflush(stdout);
    Finish(false);
  }
  void OnPlayerReleased() override {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  bool WaitFinished() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kPlayLimitMs),
                             [&] { return finished_; }) && completed_;
  }
  bool WaitReleased() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kPlayLimitMs),
                             [&] { return released_; });
  }
  // Worker thread only, read after the object is released.
  int Received() const { return received_; }
  bool AllSaved() const { return !write_failed_ && saved_ == count_; }
  int Saved() const { return saved_; }

 private:
  void Finish(bool completed) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!finished_) completed_ = completed;
    finished_ = true;
    changed_.notify_all();
  }

  const std::wstring out_dir_;
  const int count_;
  const int every_;
  int received_ = 0;
  int saved_ = 0;
  bool write_failed_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;
  bool completed_ = false;
  bool released_ = false;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: clip_game URL OUT_DIR [COUNT [EVERY]]\n");
    return 3;
  }
  const std::string url = [&] {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, &s[0], n, nullptr, nullptr);
    return s;
  }();
  const std::wstring out_dir = argv[2];
  const int count = argc > 3 ? std::wcstol(argv[3], nullptr, 10) : 4;
  const int every = argc > 4 ? std::wcstol(argv[4], nullptr, 10) : 10;
  ::CreateDirectoryW(out_dir.c_str(), nullptr);

  const wchar_t* dll = sizeof(void*) == 8 ? L"Lorvex64.dll" : L"Lorvex.dll";
  HMODULE library = ::LoadLibraryW((ExeFolder() + dll).c_str());
  auto create = library == nullptr
                    ? nullptr
                    : reinterpret_cast<CreateLorvexProc>(
                          reinterpret_cast<void*>(::GetProcAddress(library, "CreateLorvex")));
  if (create == nullptr) {
    std::fprintf(stderr, "cannot use %ls\n", dll);
    return 3;
  }

  SavingListener listener(out_dir, count, every);
  KALMORA_VX::Lorvex* player = create(&listener);
  if (player == nullptr) return 3;
  player->PlayVideo(url.c_str());
  const bool completed = listener.WaitFinished();
  player->Stop();
  player->Release();
  const bool released = listener.WaitReleased();
  std::printf("frames received: %d, pictures saved: %d, completed: %s, released: %s\n",
              listener.Received(), listener.Saved(), completed ? "yes" : "no",
              released ? "yes" : "no");
  std::fflush(stdout);
  return completed && released && listener.AllSaved() ? 0 : 1;
}

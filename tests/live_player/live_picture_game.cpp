// A stand-in game that plays one live stream through the client library and keeps pictures
// of it: it loads the library from its own folder, calls PlayLiveUrl, and saves a few of the
// frames its listener receives as PNG files. A live stream has no end, so the game stops once
// its pictures are saved (or at a failure status).
//
//   live_picture_game.exe PLAYURL OUT_DIR [COUNT [EVERY]]
//
// Saves frame 0, EVERY, 2 x EVERY, ... (COUNT files at most, default 4, EVERY default 10) as
// OUT_DIR\frame_<k>.png and prints every event and status. Exit code 0 when every picture was
// written and the object was released, 1 otherwise, 3 when the library could not be used.
#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "lorvex.h"
#include "png_writer.h"

namespace {

constexpr auto kPlayLimit = std::chrono::seconds(60);

class SavingListener : public PlayerListener {
 public:
  SavingListener(std::wstring out_dir, int count, int every)
      : out_dir_(std::move(out_dir)), count_(count), every_(every > 0 ? every : 1) {}

  void OnVideoFrame(int dim1, int dim2, const void* pixels) override {
    const int index = received_++;
    if (saved_ >= count_ || index % every_ != 0) return;
    wchar_t name[64];
    std::swprintf(name, 64, L"\\frame_%d.png", saved_ + 1);
    const std::wstring path = out_dir_ + name;
    if (kit_test::WritePngFromBgra(path, dim1, dim2, static_cast<const uint8_t*>(pixels))) {
      std::printf("saved frame %d (%d x %d) as %ls\n", index, dim1, dim2, path.c_str());
      if (++saved_ == count_) Finish();
    } else {
      std::printf("could not write %ls\n", path.c_str());
      Finish();
    }
    std::fflush(stdout);
  }
  void OnPlayerMessage(const char* json) override {
    std::printf("event %s\n", json != nullptr ? json : "");
    std::fflush(stdout);
  }
  void OnPlayerStatus(int code) override {
    std::printf("status %d\n", code);
    std::fflush(stdout);
    Finish();
  }
  void OnPlayerReleased() override {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  void WaitFinished() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kPlayLimit, [&] { return finished_; });
  }
  bool WaitReleased() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPlayLimit, [&] { return released_; });
  }
  int Received() const { return received_; }
  int Saved() const { return saved_; }

 private:
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }

  const std::wstring out_dir_;
  const int count_;
  const int every_;
  int received_ = 0;
  int saved_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;
  bool released_ = false;
};

std::string Utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, &s[0], n, nullptr, nullptr);
  return s;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: live_picture_game PLAYURL OUT_DIR [COUNT [EVERY]]\n");
    return 3;
  }
  const std::string playurl = Utf8(argv[1]);
  const std::wstring out_dir = argv[2];
  const int count = argc > 3 ? std::wcstol(argv[3], nullptr, 10) : 4;
  const int every = argc > 4 ? std::wcstol(argv[4], nullptr, 10) : 10;
  CreateDirectoryW(out_dir.c_str(), nullptr);

  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n);
  folder = folder.substr(0, folder.find_last_of(L"\\/") + 1);
  const wchar_t* dll = sizeof(void*) == 8 ? L"Lorvex64.dll" : L"Lorvex.dll";
  HMODULE library = LoadLibraryW((folder + dll).c_str());
  auto create = library == nullptr
                    ? nullptr
                    : reinterpret_cast<CreateLorvexProc>(
                          reinterpret_cast<void*>(GetProcAddress(library, "CreateLorvex")));
  if (create == nullptr) {
    std::fprintf(stderr, "cannot use %ls\n", dll);
    return 3;
  }
  SavingListener listener(out_dir, count, every);
  KALMORA_VX::Lorvex* player = create(&listener);
  if (player == nullptr) return 3;
  player->PlayLiveUrl(playurl.c_str(), "pcsdk", "", "", "", "", "", "pc", 0);
  listener.WaitFinished();
  player->Stop();
  player->Release();
  const bool released = listener.WaitReleased();
  std::printf("frames received: %d, pictures saved: %d, released: %s\n", listener.Received(),
              listener.Saved(), released ? "yes" : "no");
  std::fflush(stdout);
  return listener.Saved() == count && released ? 0 : 1;
}

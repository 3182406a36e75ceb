// Frames per second through the player's frame writer (PlayerApp::WriteFrame: FrameLock,
// header, one copy into FrameMemory) for three frame sizes, beside a plain memcpy of the
// same bytes into a block of the same size in this process, which is the limit the writer
// can approach, and beside the same memcpy into a shared page-file section of that size (the
// kind of memory FrameMemory is). No library is connected, so no notes are sent: this is the
// shared-memory path alone.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/player_app.h"
#include "frame/frame_layout.h"

namespace {

class BenchApp : public PlayerApp {
 public:
  void Start() override {}
  void Stop() override {}
};

struct Size {
  int width;
  int height;
};

using Clock = std::chrono::steady_clock;

// Runs step until at least min_seconds and min_frames have passed; frames per second.
template <typename Step>
double Measure(Step step, double min_seconds, int min_frames) {
  int frames = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    step(frames);
    ++frames;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < min_seconds || frames < min_frames);
  return frames / elapsed;
}

}  // namespace

int wmain() {
  const Size sizes[] = {{1280, 720}, {1920, 1080}, {3840, 2160}};
  BenchApp app;
  // The same 32 MiB a frame block has, touched once so page faults stay out of the loop.
  std::vector<unsigned char> block(kFrameMemorySize, 1);

  // And a block mapped as FrameMemory is (a page-file section, shared): what a copy into
  // shared memory costs by itself, whoever does it.
  HANDLE section = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        kFrameMemorySize, nullptr);
  auto* view = static_cast<unsigned char*>(
      section != nullptr ? ::MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr);
  if (view == nullptr) return 1;
  std::memset(view, 1, kFrameMemorySize);

  std::printf("%-10s %12s %12s %12s %12s %8s %12s %8s\n", "frame", "writer fps", "writer MB/s",
              "memcpy fps", "memcpy MB/s", "ratio", "section fps", "ratio");
  for (const Size& s : sizes) {
    const size_t bytes = FramePixelBytes(s.width, s.height);
    // Two source frames alternated, as a decoder hands over a different buffer each time.
    std::vector<unsigned char> a(bytes, 0x5A), b(bytes, 0xA5);
    app.WriteFrame(s.width, s.height, a.data());  // makes the block outside the timing

    // On a shared machine the load changes from one second to the next: the three are
    // measured in turns of a tenth of a second, ten turns each, and each keeps its best turn
    // (the one least disturbed), so a ratio compares like with like.
    double writer = 0, copy = 0, to_section = 0;
    for (int turn = 0; turn < 10; ++turn) {
      writer = std::max(writer, Measure([&](int i) {
                          app.WriteFrame(s.width, s.height, (i & 1 ? b : a).data());
                        }, 0.1, 3));
      copy = std::max(copy, Measure([&](int i) {
                        const FrameHeader h = {kFrameHeaderTag, s.width, s.height};
                        std::memcpy(block.data(), &h, sizeof h);
                        std::memcpy(block.data() + kFramePixelOffset, (i & 1 ? b : a).data(),
                                    bytes);
                      }, 0.1, 3));
      to_section = std::max(to_section, Measure([&](int i) {
                              const FrameHeader h = {kFrameHeaderTag, s.width, s.height};
                              std::memcpy(view, &h, sizeof h);
                              std::memcpy(view + kFramePixelOffset, (i & 1 ? b : a).data(),
                                          bytes);
                            }, 0.1, 3));
    }
    char label[32];
    std::snprintf(label, sizeof label, "%dx%d", s.width, s.height);
    const double mb = bytes / 1e6;
    std::printf("%-10s %12.1f %12.1f %12.1f %12.1f %8.2f %12.1f %8.2f\n", label, writer,
                writer * mb, copy, copy * mb, writer / copy, to_section, writer / to_section);
  }
  ::UnmapViewOfFile(view);
  ::CloseHandle(section);

  // The writer's fixed cost per frame beside the copy: one wait on and one signal of a named
  // auto-reset event, as the FrameLock is taken and given back.
  HANDLE lock = ::CreateEventW(nullptr, FALSE, TRUE, nullptr);
  const double pairs = Measure(
      [&](int) {
        ::WaitForSingleObject(lock, 20);
        ::SetEvent(lock);
      },
      0.5, 1000);
  ::CloseHandle(lock);
  std::printf("FrameLock wait + signal: %.1f us per frame\n", 1e6 / pairs);
  return 0;
}

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "http_downloader.h"
#include "patch_download.h"
#include "transfer_rate.h"

namespace {

// Progress calls of libcurl in the order a repair makes them: a download, then a second,
// smaller one. Only calls whose size is known post a percent; the speed is measured over time
// (below), never from two calls.
TEST(PatchProgress, PercentsAndMessages) {
  HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  SetProgressWindow(window);
  struct Call {
    double total;
    double now;
    int percent;  // posted wParam, -1: nothing posted
  };
  const Call calls[] = {
      {0.0, 0.0, -1},          // size not known yet
      {0.05, 10.0, -1},        // still "not known"
      {1000.0, 100.0, 10},
      {1000.0, 100.0, 10},     // no progress
      {1000.0, 399.0, 39},
      {1000.0, 1000.0, 100},
      {0.0, 0.0, -1},          // next transfer, size unknown
      {500.0, 50.0, 10},
      {500.0, 450.0, 90},
      {3e9, 2.5e9, 83},        // past 2 GiB
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(std::to_string(c.total) + " " + std::to_string(c.now));
    // A mark the call must overwrite with the speed once the size is known, and must leave
    // alone before: the speed then counts no bytes of an unknown whole.
    LastDownloadDelta.store(-7);
    EXPECT_EQ(OnDownloadProgress(nullptr, c.total, c.now, 0.0, 0.0), 0);
    if (c.percent >= 0) {
      EXPECT_GE(LastDownloadDelta.load(), 0);
    } else {
      EXPECT_EQ(LastDownloadDelta.load(), -7);
    }
    MSG msg;
    const bool posted = ::PeekMessageW(&msg, window, 0, 0, PM_REMOVE) != 0;
    EXPECT_EQ(posted, c.percent >= 0);
    if (posted) {
      EXPECT_EQ(msg.message, static_cast<UINT>(WM_DOWNLOAD_PROGRESS));
      EXPECT_EQ(static_cast<int>(msg.wParam), c.percent);
      EXPECT_EQ(msg.lParam, 0);
    }
  }
  SetProgressWindow(nullptr);
  ::DestroyWindow(window);
}

// A sender holding 256 KiB/s in pieces of a tenth of a second, with libcurl's calls every 10 ms
// in between, mostly without new bytes: the speed is the rate from the first fifth of a second
// on, exact once a second has passed; it falls to 0 a second after the sender stops, and a
// transfer whose count starts below the last one is measured afresh.
TEST(PatchProgress, SpeedIsTheBytesOfAboutTheLastSecond) {
  const int64_t piece = 26214;
  const int rate = static_cast<int>(10 * piece);
  TransferRate speed;
  speed.Start(5000);
  for (uint64_t t = 0; t <= 3000; t += 10) {
    SCOPED_TRACE(t);
    const int shown = speed.Add(5000 + t, static_cast<int64_t>(t / 100) * piece);
    if (t < 200) {
      EXPECT_EQ(shown, 0);
    } else if (t < 1000) {
      EXPECT_NEAR(shown, rate, rate / 2);
    } else {
      EXPECT_EQ(shown, rate);
    }
  }
  for (uint64_t t = 3010; t < 4000; t += 10) speed.Add(5000 + t, 30 * piece);
  EXPECT_EQ(speed.Add(9000, 30 * piece), 0);
  EXPECT_EQ(speed.Add(9100, 1000), 0);
  EXPECT_EQ(speed.Add(9400, 1000 + 3 * piece), static_cast<int>(3 * piece * 1000 / 300));
}

}  // namespace

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "http_downloader.h"
#include "patch_download.h"

namespace {

// Progress calls of libcurl in the order a repair makes them: the first counted call, a
// download, then a second, smaller download whose first call lies below the last count.
TEST(PatchProgress, DeltasPercentsAndMessages) {
  HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ProgressWindow = window;
  struct Call {
    double total;
    double now;
    int delta;    // LastDownloadDelta afterwards
    int percent;  // posted wParam, -1: nothing posted
  };
  const Call calls[] = {
      {0.0, 0.0, 0, -1},          // size not known yet
      {0.05, 10.0, 0, -1},        // still "not known"
      {1000.0, 100.0, 0, 10},     // first counted call: its count becomes the base
      {1000.0, 100.0, 0, 10},     // no progress
      {1000.0, 399.0, 299, 39},
      {1000.0, 1000.0, 601, 100},
      {0.0, 0.0, 601, -1},        // next transfer, size unknown: nothing changes
      {500.0, 50.0, 0, 10},       // 50 - 1000 is no speed
      {500.0, 450.0, 400, 90},
      {3e9, 2.5e9, 2147483647 - 450, 83},  // past 2 GiB: saturated, never wrapped
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(std::to_string(c.total) + " " + std::to_string(c.now));
    EXPECT_EQ(OnDownloadProgress(nullptr, c.total, c.now, 0.0, 0.0), 0);
    EXPECT_EQ(LastDownloadDelta.load(), c.delta);
    MSG msg;
    const bool posted = ::PeekMessageW(&msg, window, 0, 0, PM_REMOVE) != 0;
    EXPECT_EQ(posted, c.percent >= 0);
    if (posted) {
      EXPECT_EQ(msg.message, static_cast<UINT>(WM_DOWNLOAD_PROGRESS));
      EXPECT_EQ(static_cast<int>(msg.wParam), c.percent);
      EXPECT_EQ(msg.lParam, 0);
    }
  }
  ProgressWindow = nullptr;
  ::DestroyWindow(window);
}

}  // namespace

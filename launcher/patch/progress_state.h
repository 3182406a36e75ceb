// The progress counters behind the getters: written by the engine on the worker thread, read
// by the dialog thread when it handles a posted message, hence atomic.
#pragma once

#include <atomic>

namespace patch_progress {

extern std::atomic<int> DownloadTotal;
extern std::atomic<int> DownloadCount;  // only grows during the life of the process
extern std::atomic<float> DownloadShare;
extern std::atomic<int> UnzipTotal;
extern std::atomic<int> UnzipCount;  // only grows during the life of the process
extern std::atomic<float> UnzipShare;

}  // namespace patch_progress

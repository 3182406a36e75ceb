#include <atomic>

#include "session_host.h"

namespace {
// Installed on the main thread at start-up, read on the worker thread.
std::atomic<SessionReportSink*> g_sink{nullptr};
}  // namespace

void SetSessionReportSink(SessionReportSink* sink) { g_sink = sink; }
SessionReportSink* GetSessionReportSink() { return g_sink; }

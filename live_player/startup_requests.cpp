/*
 * Runs the start-up web requests on a worker thread over a private copy of StartupState and posts
 * the done message to the window when they finish. Start copies the state and starts the thread,
 * or runs the requests inline if no thread could be made. Join waits with a bound and closes the
 * handle. After that the destructor has nothing left to wait for, so only an unjoined thread is
 * waited for without a limit.
 */
#include "startup_requests.h"

#include <process.h>

#include <ctime>

#include "bounded_format.h"
#include "helpers/text_util.h"
#include "http_get.h"
#include "server_config.h"
#include "sid_registry.h"
#include "stall_guard.h"
#include "trace/trace_log.h"

namespace {

constexpr int kPicEnhVersion = 110113;
constexpr size_t kSidUrlCapacity = 1024;
constexpr size_t kPicEnhUrlCapacity = 2048;

void RequestSid(StartupState& state) {
  // The integer division by 1000 truncates; for example, a clock of 1700000123 seconds gives t =
  // 1700000.
  int t = static_cast<int32_t>(time(nullptr)) / 1000;
  std::string url;
  if (!FormatBounded(url, kSidUrlCapacity, "http://%s/sid?sid=&t=%d&src=%s",
                     GetServerConfig().cgiHost.c_str(), t, EscapeUrlValue(state.src).c_str())) {
    TraceLog(3, true, "Get sid: url too long, not sent");
    return;
  }
  TraceLog(3, true, "Get sid: url = %s", url.c_str());
  std::string body;
  int status = 0;
  // A non-zero result from HttpGet means the request failed, and the state keeps its empty sid.
  if (HttpGet(url.c_str(), body, &status) != 0) return;
  // An error page, a captive portal's page or an empty answer is no sid: it would be sent as
  // the viewer's id and, once stored, kept across runs. The play goes on without one.
  if (!IsUsableSidAnswer(status, body)) {
    TraceLog(3, true, "Get sid: no sid in the answer (status %d, %u bytes)", status,
             static_cast<unsigned>(body.size()));
    return;
  }
  // The sid is stored in the state before it is written to the registry, so the play uses it even
  // if the registry write fails.
  state.sid = body;
  TraceLog(3, true, "Get sid: sid = %s", state.sid.c_str());
  WriteSidToRegistry(state.sid);
}

void RequestImageEnhancer(StartupState& state) {
  std::string url;
  std::string body;
  if (FormatBounded(url, kPicEnhUrlCapacity, "http://%s/picenhparam?version=%d&tag=%d&livetype=game",
                    GetServerConfig().cgiHost.c_str(), kPicEnhVersion, state.file)) {
    // The return value of HttpGet is not checked, so a failed request leaves body empty.
    HttpGet(url.c_str(), body, nullptr);
  } else {
    TraceLog(3, true, "ColorEnhanceConfig: url too long, not sent");
  }
  TraceLog(3, true, "ColorEnhanceConfig: %s", body.c_str());
  // The body is parsed even when the URL was too long or the request failed, so this step always
  // runs.
  ParseImageEnhancerConfig(body, state.enhancer);
}

}  // namespace

StartupRequests::~StartupRequests() {
  if (thread_) ::WaitForSingleObject(thread_.Get(), INFINITE);
}

void StartupRequests::Start(const StartupState& state, HWND window, UINT done_message) {
  state_ = state;
  window_ = window;
  done_message_ = done_message;
  thread_.Reset(reinterpret_cast<HANDLE>(::_beginthreadex(nullptr, 0, ThreadProc, this, 0, nullptr)));
  if (!thread_) Run();
}

unsigned __stdcall StartupRequests::ThreadProc(void* self) {
  static_cast<StartupRequests*>(self)->Run();
  return 0;
}

void StartupRequests::Run() {
  // A sid already known (for example, one read from the registry) skips the "/sid" request. The
  // picture settings are always requested.
  if (state_.sid.empty()) RequestSid(state_);
  RequestImageEnhancer(state_);
  ::PostMessageW(window_, done_message_, 0, 0);
}

bool StartupRequests::Join(DWORD bound_ms) {
  if (!thread_) return true;
  // When the bound runs out, the handle is kept open, so the destructor still waits for the
  // thread.
  if (!JoinBounded(thread_.Get(), bound_ms, "the start-up requests")) return false;
  thread_.Close();
  return true;
}

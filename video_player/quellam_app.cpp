#include "quellam_app.h"

#include "base/json_guard.h"
#include "fennox.h"
#include "base/base64.h"
#include "helpers/json_util.h"
#include "helpers/path_util.h"
#include "helpers/text_util.h"
#include "trace/trace_log.h"
#include "video_events.h"

namespace {

// The JSON object behind one base64 command-line value; null when it is empty, not base64 of
// anything or not JSON.
cJSON* ParseBase64Json(const std::wstring& value) {
  if (value.empty()) return nullptr;
  std::string json;
  Base64DecodeToString(ToNarrow(value), json);
  return cJSON_Parse(json.c_str());
}

// The number member key, or fallback when it is missing or not a number.
double NumberOr(const cJSON* object, const char* key, double fallback) {
  const cJSON* item = object != nullptr ? cJSON_GetObjectItem(object, key) : nullptr;
  return cJSON_IsNumber(item) ? item->valuedouble : fallback;
}

}  // namespace

QuellamApp::QuellamApp() : PlayerApp(PlayerAppForm::kVideo) {}

void QuellamApp::GetLogDir(std::wstring& out) {
  // The folders above "playersdk" belong to the live player, which makes them; this player
  // only logs where they already exist. Without an application-data folder there is no log,
  // rather than one at the root of the drive.
  const std::wstring app_data = GetAppDataDir();
  out = app_data.empty() ? std::wstring() : app_data + L"\\VX\\logs" + L"\\playersdk";
}

void QuellamApp::Start() { StartWith(GetArg(L"videoinfo", L""), GetArg(L"initstatus", L"")); }

void QuellamApp::StartWith(const std::wstring& videoinfo, const std::wstring& initstatus) {
  // Fennox logs from its first call on, so its log goes to ours before anything else.
  QuellamSetWriteLogCallback(&LogCallback);

  ScopedJson info(ParseBase64Json(videoinfo));
  if (info) JsonGetString(info.Get(), url_, "", "videourl");

  ScopedJson status(ParseBase64Json(initstatus));
  if (status) volume_ = static_cast<float>(NumberOr(status.Get(), "volume", 1.0));

  // Without a url the player idles until "Stop" or until the library goes away.
  if (!url_.empty()) OpenAndPlay();
}

void QuellamApp::OpenAndPlay() {
  // The speed is applied once the video reports it is ready (WM_PLAY_PREPARED).
  // The callbacks take their context back as the PlayerApp they write frames and notes to.
  video_ = QuellamOpen(&url_[0], 0, &VideoFrameCallback, &VideoEventCallback,
                       static_cast<PlayerApp*>(this));
  if (video_ == nullptr) return;  // nothing further to call; idle until "Stop"
  QuellamPlay(video_);
  QuellamSetVolume(video_, volume_);
}

void QuellamApp::CloseVideo() {
  if (video_ == nullptr) return;
  QuellamClose(video_);
  video_ = nullptr;
}

void QuellamApp::Replay() {
  CloseVideo();
  --loop_count_;
  prepared_ = false;
  OpenAndPlay();
}

void QuellamApp::OnCommand(const std::string& cmd, const std::string& data) {
  ScopedJson json(cJSON_Parse(data.c_str()));
  const cJSON* root = json.Get();

  if (cmd == "SetVolume") {
    if (!root) return;
    volume_ = static_cast<float>(NumberOr(root, "value", 0.0));
    if (video_ != nullptr) QuellamSetVolume(video_, volume_);
  } else if (cmd == "Seek") {
    if (!root) return;
    const double position = NumberOr(root, "value", 0.0);
    if (video_ != nullptr) QuellamSeek(video_, position);
  } else if (cmd == "Pause") {
    if (video_ != nullptr) QuellamPause(video_);
  } else if (cmd == "Resume") {
    if (video_ != nullptr) QuellamResume(video_);
  } else if (cmd == "Stop") {
    CloseVideo();
    PostQuit();
  } else if (cmd == "SetLoopCount") {
    const cJSON* count = root != nullptr ? cJSON_GetObjectItem(root, "loopCount") : nullptr;
    loop_count_ = cJSON_IsNumber(count) ? count->valueint : 1;
  } else if (cmd == "SetSpeed") {
    speed_ = static_cast<float>(NumberOr(root, "speed", 0.0));
    if (prepared_ && video_ != nullptr) QuellamSetPlaySpeed(video_, speed_);
  } else if (cmd == "SetPriorityClass") {
    std::string name;
    JsonGetString(root, name, "", "priority");
    DWORD value = 0;
    if (!LookupPriorityClass(name, value)) return;
    const BOOL ret = ::SetPriorityClass(::GetCurrentProcess(), value);
    TraceLog(kTraceLevel, true, "SetPriorityClass: priority = %08X, ret = %d",
             static_cast<unsigned>(value), ret == 1 ? 1 : 0);
  }
}

LRESULT QuellamApp::WndProc(UINT msg, WPARAM, LPARAM) {
  switch (msg) {
    case WM_PLAY_COMPLETED:
      OnPlayCompleted();
      return 0;
    case WM_PLAY_PREPARED:
      OnPlayPrepared();
      return 0;
    default:
      // PlayerAppWindowProc does the default processing for every message.
      return 0;
  }
}

void QuellamApp::OnPlayCompleted() {
  // Fennox may call back while QuellamClose runs, so a completion can still be queued after
  // "Stop" (or after a failed reopen): with no video open it belongs to nothing, and acting
  // on it would reopen a video that was just stopped.
  if (video_ == nullptr) return;
  if (loop_count_ <= 1) {
    NotifyEvent("{\"type\":\"onPlayCompleted\"}");
  } else {
    Replay();
  }
}

void QuellamApp::OnPlayPrepared() {
  if (video_ == nullptr) return;  // stale, as above
  prepared_ = true;
  QuellamSetPlaySpeed(video_, speed_);
}

#include "lorvex_app.h"

#include <ctime>

#include "base/json_guard.h"
#include "bounded_format.h"
#include "control_link.h"
#include "helpers/player_helpers.h"
#include "http_get.h"
#include "server_config.h"
#include "sid_registry.h"
#include "stall_guard.h"
#include "task_service.h"
#include "trace/trace_log.h"

namespace {

constexpr int kPicEnhVersion = 110113;
constexpr size_t kSidUrlCapacity = 1024;
constexpr size_t kPicEnhUrlCapacity = 2048;

// The UTF-8 JSON text a command-line value carries (base64 of UTF-8).
std::string DecodeArg(const std::wstring& arg) {
  std::string decoded;
  Base64DecodeToString(ToNarrow(arg, CP_UTF8), decoded);
  return decoded;
}

}  // namespace

LorvexApp::LorvexApp() : PlayerApp(PlayerAppForm::kLive) {}

// The worker and the task service are gone by now when Stop ran; when it did not (Start never
// ran), there is nothing to end.
LorvexApp::~LorvexApp() = default;

void LorvexApp::Start() { StartWith(GetArg(L"videoinfo", L""), GetArg(L"initstatus", L"")); }

void LorvexApp::ReadVideoInfo(const std::wstring& arg) {
  if (arg.empty()) return;
  videoInfo_ = DecodeArg(arg);
  ScopedJson json(cJSON_Parse(videoInfo_.c_str()));
  if (!json) return;
  JsonGetString(json.Get(), src_, "pcsdk", "src");
  cuteid_ = JsonGetInt(json.Get(), "cuteid", 0);
  JsonGetString(json.Get(), sid_, "", "sid");
  std::string playurl;
  JsonGetString(json.Get(), playurl, "", "playurl");
  if (playurl.empty()) {
    file_ = JsonGetInt(json.Get(), "file", 0);
    return;
  }
  StringMap query;
  ParseUrlQuery(playurl, query);
  file_ = atoi(MapGetOr(query, "file", "").c_str());
  ServerConfig& config = GetServerConfig();
  std::string host = UrlDecode(MapGetOr(query, "host", ""));
  if (!host.empty()) config.cgiHost = host;
  std::string report = UrlDecode(MapGetOr(query, "query", ""));
  if (!report.empty()) config.reportUrl = report;
}

void LorvexApp::ReadInitStatus(const std::wstring& arg) {
  if (arg.empty()) return;
  ScopedJson json(cJSON_Parse(DecodeArg(arg).c_str()));
  if (!json) return;
  const cJSON* volume = cJSON_GetObjectItem(json.Get(), "volume");
  volume_.store(cJSON_IsNumber(volume) ? static_cast<float>(volume->valuedouble) : 1.0f);
}

void LorvexApp::RequestSid() {
  int t = static_cast<int32_t>(time(nullptr)) / 1000;
  std::string url;
  if (!FormatBounded(url, kSidUrlCapacity, "http://%s/sid?sid=&t=%d&src=%s",
                     GetServerConfig().cgiHost.c_str(), t, src_.c_str())) {
    TraceLog(3, true, "Get sid: url too long, not sent");
    return;
  }
  TraceLog(3, true, "Get sid: url = %s", url.c_str());
  std::string body;
  int status = 0;
  if (HttpGet(url.c_str(), body, &status) != 0) return;
  // An error page, an empty answer or one the registry could not give back is no sid: it
  // would be sent as the viewer's id and, once stored, kept across runs.
  if (!IsUsableSidAnswer(status, body)) {
    TraceLog(3, true, "Get sid: no sid in the answer (status %d)", status);
    return;
  }
  sid_ = body;
  TraceLog(3, true, "Get sid: sid = %s", sid_.c_str());
  WriteSidToRegistry(sid_);
}

void LorvexApp::RequestImageEnhancer() {
  std::string url;
  std::string body;
  if (FormatBounded(url, kPicEnhUrlCapacity, "http://%s/picenhparam?version=%d&tag=%d&livetype=game",
                    GetServerConfig().cgiHost.c_str(), kPicEnhVersion, file_)) {
    HttpGet(url.c_str(), body, nullptr);
  } else {
    TraceLog(3, true, "ColorEnhanceConfig: url too long, not sent");
  }
  TraceLog(3, true, "ColorEnhanceConfig: %s", body.c_str());
  ParseImageEnhancerConfig(body, enhancer_);
}

void LorvexApp::StartWith(const std::wstring& videoinfo, const std::wstring& initstatus) {
  ReadVideoInfo(videoinfo);
  ReadInitStatus(initstatus);
  LoadServerConfig(GetServerConfig(), ToNarrow(ExeDir(), CP_ACP) + "\\vxplayer.xml");
  if (sid_.empty() && ReadSidFromRegistry(sid_)) TraceLog(3, true, "sid = %s", sid_.c_str());
  if (sid_.empty()) RequestSid();
  RequestImageEnhancer();
  std::string local;
  ReadWholeFile(ExeDir() + L"\\ImageEnhancer.conf", local);
  if (!local.empty()) ParseImageEnhancerConfig(local, enhancer_);

  tasks_ = std::make_unique<TaskService>();
  SetTaskService(tasks_.get());
  if (!link_started_) {
    link_started_ = true;
    StartControlLink(sid_, cuteid_);
  }
  worker_ = std::make_unique<PlayerWorker>(
      [this](PlayerWorker* worker) { return MakeLiveSession(worker, *this); });
  worker_->Play(videoInfo_.c_str());
}

void LorvexApp::OnCommand(const std::string& cmd, const std::string& data) {
  ScopedJson json(cJSON_Parse(data.c_str()));
  if (cmd == "SetVolume") {
    if (!json) return;
    const cJSON* value = cJSON_GetObjectItem(json.Get(), "value");
    const float volume = cJSON_IsNumber(value) ? static_cast<float>(value->valuedouble) : 0.0f;
    volume_.store(volume);
    if (worker_) worker_->SetVolume(volume);
  } else if (cmd == "Stop") {
    // A request the worker waits on would otherwise keep the session, and the Stop, waiting
    // for as long as the server takes.
    CutWebRequestsShort();
    if (worker_) worker_->Stop();
    PostQuit();
  } else if (cmd == "Refresh") {
    if (worker_) worker_->Refresh();
  } else if (cmd == "SetVbr") {
    std::string name;
    const cJSON* vbr = json ? cJSON_GetObjectItem(json.Get(), "vbr") : nullptr;
    if (cJSON_IsString(vbr) && vbr->valuestring != nullptr) name = vbr->valuestring;
    if (worker_) worker_->SetVbr(name.c_str());
  } else if (cmd == "SetPriorityClass") {
    std::string name;
    const cJSON* priority = json ? cJSON_GetObjectItem(json.Get(), "priority") : nullptr;
    if (cJSON_IsString(priority) && priority->valuestring != nullptr) name = priority->valuestring;
    DWORD value = 0;
    if (!LookupPriorityClass(name, value)) return;
    BOOL ret = SetPriorityClass(GetCurrentProcess(), value);
    TraceLog(3, true, "SetPriorityClass: priority = %08X, ret = %d", static_cast<unsigned>(value),
             ret == 1 ? 1 : 0);
  }
}

void LorvexApp::Stop() {
  // Whatever a request waits for is of no use now: each thread below ends without it.
  CutWebRequestsShort();
  if (worker_) {
    // The session posts its reports to the task service: its thread ends before that goes.
    // A worker held by an outside library never ends; the process does instead.
    worker_->Quit();
    const DWORD bound = GetStallBounds().workerMs;
    if (!worker_->Join(bound)) GiveUpWaiting("the player worker", bound);
    worker_.reset();
  }
  StopControlLink();
  SetTaskService(nullptr);
  tasks_.reset();
  TraceLog(3, true, "Stop: the worker, the control link and the task service have ended");
}

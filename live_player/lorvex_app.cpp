#include "lorvex_app.h"

#include "base/json_guard.h"
#include "control_link.h"
#include "helpers/player_helpers.h"
#include "http_get.h"
#include "server_config.h"
#include "sid_registry.h"
#include "stall_guard.h"
#include "task_service.h"
#include "trace/trace_log.h"

namespace {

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

void LorvexApp::ReadSid() {
  switch (ReadStoredSid(sid_)) {
    case StoredSid::kRead:
      TraceLog(3, true, "sid = %s", sid_.c_str());
      break;
    case StoredSid::kDropped:
      TraceLog(3, true, "sid: the stored value is no session id; dropped");
      break;
    case StoredSid::kNone:
      break;
  }
}

void LorvexApp::StartWith(const std::wstring& videoinfo, const std::wstring& initstatus) {
  ReadVideoInfo(videoinfo);
  ReadInitStatus(initstatus);
  LoadServerConfig(GetServerConfig(), ToNarrow(ExeDir(), CP_ACP) + "\\vxplayer.xml");
  if (sid_.empty()) ReadSid();
  StartupState state;
  state.src = src_;
  state.file = file_;
  state.sid = sid_;
  state.enhancer = enhancer_;
  starting_ = true;
  startup_.Start(state, Window(), kStartupDoneMessage);
}

void LorvexApp::FinishStart() {
  if (!starting_) return;
  // The thread posted its message as its last act: this wait is only for its exit.
  if (!startup_.Join(GetStallBounds().serviceThreadsMs)) return;
  starting_ = false;
  sid_ = startup_.Result().sid;
  enhancer_ = startup_.Result().enhancer;
  if (stop_seen_) return;  // the player is on its way out: nothing more is started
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
  std::vector<std::pair<std::string, std::string>> held;
  held.swap(held_);
  for (const auto& command : held) RunCommand(command.first, command.second);
}

LRESULT LorvexApp::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kStartupDoneMessage) FinishStart();
  return PlayerApp::WndProc(msg, wp, lp);
}

void LorvexApp::OnCommand(const std::string& cmd, const std::string& data) {
  if (cmd == "Stop") stop_seen_ = true;
  if (starting_ && cmd != "Stop") {
    if (held_.size() < kMaxHeldCommands) {
      held_.emplace_back(cmd, data);
    } else {
      TraceLog(3, true, "Command %s dropped: too many during the start", cmd.c_str());
    }
    return;
  }
  RunCommand(cmd, data);
}

void LorvexApp::RunCommand(const std::string& cmd, const std::string& data) {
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
  if (starting_ && !startup_.Join(GetStallBounds().serviceThreadsMs)) return;
  starting_ = false;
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

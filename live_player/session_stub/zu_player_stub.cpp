/*
 * Runs one live session in its simplest form. Start reads the file number and calls Play. Play
 * closes any open decoder, asks the web service for the video URL and opens it in the decoder. The
 * decoder's notify callback posts each event text to the worker, and OnAsync turns it into `state`
 * and game events. The frame callback passes frames on only once `state` is 3. There is no CDN
 * choice, retry, P2P or periodic report.
 */
#include <ctime>

#include "base/json_guard.h"
#include "bounded_format.h"
#include "helpers/player_helpers.h"
#include "http_get.h"
#include "lorvex_app.h"
#include "server_config.h"
#include "task_service.h"
#include "trace/trace_log.h"
#include "zu_player.h"

namespace {

class EventParam : public IAsync_CallbackParam {
 public:
  explicit EventParam(const char* text) : text(text != nullptr ? text : "") {}
  std::string text;
};

constexpr int kEventCall = 1002;

// Frames that arrive while `state` is still 2 (buffering below 100) or is 4 are dropped.
void ZELNIK_CALL OnFrame(void* user, const char* pixels, int dim1, int dim2) {
  auto* session = static_cast<ZuPlayer*>(user);
  if (session->state == 3) GetLorvexApp()->WriteFrame(dim1, dim2, pixels);
}

// Only queues the text. OnAsync reads it on the worker.
void ZELNIK_CALL OnNotify(void* user, const char* json) {
  auto* session = static_cast<ZuPlayer*>(user);
  GetLorvexApp()->Worker()->PostAsync(session, kEventCall, new EventParam(json));
}

}  // namespace

// The constructor adds a run count on the worker. The destructor removes the session as a handler
// and then tells the worker to quit.
ZuPlayer::ZuPlayer(PlayerWorker* worker) : worker_(worker) {
  worker_->AddRunCount();
  TraceLog(3, true, "session stand-in: made");
}

ZuPlayer::~ZuPlayer() {
  worker_->RemoveHandler(this);
  worker_->Quit();
  TraceLog(3, true, "session stand-in: destroyed");
}

void ZuPlayer::Start(const char* videoInfo) {
  TraceLog(3, true, "session stand-in: Start %s", videoInfo);
  // One report through the task service, as the session's start-up trace goes.
  Task* report = new SendSimpleLogTask("[TRACE] session stand-in started");
  // The local reference is held across the post and released once the task has been handed over.
  report->AddRef();
  PostToTaskService(report);
  report->Release();
  ScopedJson json(cJSON_Parse(videoInfo));
  std::string playurl;
  JsonGetString(json.Get(), playurl, "", "playurl");
  StringMap query;
  ParseUrlQuery(playurl, query);
  // The file number comes from the "file" query parameter when playurl is present, otherwise from
  // the JSON "file" field. For example, a playurl ending in "?file=42" gives 42, and a playurl
  // without that parameter gives atoi("") = 0.
  file_ = playurl.empty() ? JsonGetInt(json.Get(), "file", 0)
                          : atoi(MapGetOr(query, "file", "").c_str());
  Play("", "");
}

void ZuPlayer::Play(std::string vbrName, const std::string& cdn) {
  TraceLog(3, true, "session stand-in: Play vbr = %s, cdn = %s", vbrName.c_str(), cdn.c_str());
  ClosePlayer("Close the former player before playing.");
  std::string url;
  // A URL longer than the 2048 bound returns with no decoder open and `state` unchanged.
  if (!FormatBounded(url, 2048, "http://%s/video_play_url/%d?sid=%s",
                     GetServerConfig().cgiHost.c_str(), file_, GetLorvexApp()->Sid().c_str())) {
    return;
  }
  std::string body;
  int status = 0;
  HttpGet(url.c_str(), body, &status);
  ScopedJson answer(cJSON_Parse(body.c_str()));
  // A non-200 status or a body that is not JSON ends the session as failed. Nothing is retried.
  if (status != 200 || !answer) {
    state = 4;
    GetLorvexApp()->NotifyStreamFailed();
    return;
  }
  JsonGetString(answer.Get(), videoUrl_, "", "videourl");
  videoUrl_ = TrimChars(videoUrl_, "\r\n");
  JsonGetString(answer.Get(), currentCdn, "", "cdn_sel");

  const ImageEnhancerSettings& e = GetLorvexApp()->Enhancer();
  std::string log_dir = ToNarrow(GetAppDataDir() + L"\\VX\\logs\\playersdk");
  std::string out_dir = ToNarrow(GetExeDir(), CP_ACP) + "\\";
  DecoderOpenBlock block = {};
  block.slot[kSlotUrl] = reinterpret_cast<intptr_t>(videoUrl_.c_str());
  block.slot[kSlotLogDir] = reinterpret_cast<intptr_t>(log_dir.c_str());
  block.slot[kSlotOutputDir] = reinterpret_cast<intptr_t>(out_dir.c_str());
  block.slot[kSlotNotify] = reinterpret_cast<intptr_t>(&OnNotify);
  block.slot[kSlotFrame] = reinterpret_cast<intptr_t>(&OnFrame);
  block.slot[kSlotUser] = reinterpret_cast<intptr_t>(this);
  block.slot[kSlotUseDxva] = e.useDxva ? 1 : 0;
  block.slot[kSlotConst1500] = 1500;
  block.slot[kSlotConst5000] = 5000;
  block.slot[kSlotEnhancerOn] = e.enhancerOn ? 1 : 0;
  // Each enhancer level passes only when its enable flag is exactly 1. Otherwise it is sent as 0.
  block.slot[kSlotSharpenLevel] = e.usmEnable == 1 ? e.usmLevel : 0;
  block.slot[kSlotSaturationLevel] = e.saturationEnable == 1 ? e.saturationLevel : 0;
  block.slot[kSlotContrastLevel] = e.lumaContrastEnable == 1 ? e.contrastLevel : 0;
  block.slot[kSlotLumaIncrement] = e.lumaContrastEnable == 1 ? e.lumaIncrement : 0;
  // `state` becomes 2 before ff_open, so events posted while the open runs already see "opening".
  state = 2;
  decoder = ff_open(&block);
  // The volume is scaled by 255 and truncated, so 0.5 gives 127.
  if (decoder != 0) ff_set_volume(decoder, static_cast<int>(GetLorvexApp()->Volume() * 255.0));
}

// Goes through Play, which closes the decoder and asks the service again.
void ZuPlayer::Refresh() { Play("", currentCdn); }

void ZuPlayer::ClosePlayer(const char* reason) {
  // Does nothing when no decoder is open, so a second close is harmless.
  if (decoder == 0) return;
  TraceLog(3, true, "session stand-in: ClosePlayer %s", reason != nullptr ? reason : "");
  ff_close(decoder);
  decoder = 0;
}

void ZuPlayer::SetVolume(float volume) {
  if (decoder != 0) ff_set_volume(decoder, static_cast<int>(volume * 255.0));
}

void ZuPlayer::OnAsync(int, int code, IAsync_CallbackParam* param) {
  if (code != kEventCall || param == nullptr) return;
  const std::string& text = static_cast<EventParam*>(param)->text;
  ScopedJson json(cJSON_Parse(text.c_str()));
  std::string type;
  JsonGetString(json.Get(), type, "", "type");
  if (type == "buffingPercentage") {
    GetLorvexApp()->NotifyEvent(text.c_str());
    // `state` moves to 3 only at 100 or more. For example, 99 keeps it at 2, and later rebuffering
    // never moves it back.
    if (JsonGetInt(json.Get(), "value", 0) >= 100) state = 3;
  } else if (type == "onBuffering" || type == "stopBuffering") {
    GetLorvexApp()->NotifyEvent(text.c_str());
  } else if (type == "loadFailed" || type == "playFailed") {
    state = 4;
    GetLorvexApp()->NotifyStreamFailed();
  }
  // Every event text is traced, including types that matched none of the branches.
  TraceLog(3, false, "Notify: %s", text.c_str());
}

void ZuPlayer::OnTimer(int) {}

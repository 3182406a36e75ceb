#include "zu_player.h"

#include <cstdlib>
#include <utility>

#include "base/json_guard.h"
#include "helpers/json_util.h"
#include "helpers/path_util.h"
#include "helpers/text_util.h"
#include "http_get.h"
#include "live_info.h"
#include "play_request.h"
#include "stall_guard.h"
#include "stream_address.h"
#include "trace/trace_log.h"

ZuPlayer::ZuPlayer(std::unique_ptr<SessionHost> host)
    : own_host_(std::move(host)), host_(own_host_.get()) {
  Construct();
}

ZuPlayer::ZuPlayer(SessionHost* host) : host_(host) { Construct(); }

void ZuPlayer::Construct() {
  p2p_ = std::make_unique<P2PRoute>(host_->P2P(), static_cast<P2PRouteClient&>(*this));
  mac = host_->AdapterMac();
  // Timers start at a random moment so that many players do not report in step. A delay of 0
  // still runs, on the worker's next turn.
  host_->PostDelayed((host_->Random() % 120) * 1000, this);
}

ZuPlayer::~ZuPlayer() {
  // The worker closes the decoder before it destroys the session; should a decoder still be
  // open, its callbacks would reach freed memory. It goes before the route, which its pulls
  // go through.
  if (decoder != 0) {
    const DecoderHandle open_decoder = decoder;
    decoder = 0;
    p2p_->DetachDecoder();
    CloseTakenDecoder(open_decoder);
  }
  // Then the P2P road: afterwards no layer thread reaches the session, nor asks anything of
  // its worker.
  p2p_.reset();
  host_->KillTimer(kTimerInterval);
  host_->KillTimer(kTimerHeartBeat);
  // The delayed timer start and decoder events queued before the decoder closed must not
  // reach a session that is gone.
  host_->RemoveHandler(this);
}

void ZuPlayer::OnAsync(int /*callId*/, int code, IAsync_CallbackParam* param) {
  switch (code) {
    case kCallStartTimers:
      StartTimers();
      break;
    case kCallDecoderEvent:
      if (auto* p = dynamic_cast<NotifyAsyncCallbackParam*>(param)) {
        if (p->generation == decoderGeneration_) {
          OnDecoderEvent(p->text);
        } else {
          TraceLog(3, false, "Notify of a closed decoder, dropped: %s", p->text.c_str());
        }
      }
      break;
    case kCallP2PNotify:
      if (auto* p = dynamic_cast<P2PNotifyAsyncCallbackParam*>(param)) {
        OnP2PNotify(p->code, p->text, p->play);
      }
      break;
    case kCallP2POpenPull:
      if (auto* p = dynamic_cast<P2PRequestParam*>(param)) OnP2POpenPullAsked(p->play);
      break;
    case kCallP2PStreamRemoved:
      if (auto* p = dynamic_cast<P2PStreamAsyncCallbackParam*>(param)) {
        OnP2PStreamRemoved(p->id, p->play);
      }
      break;
    case kCallOpenRefused:
      if (auto* p = dynamic_cast<OpenRefusedParam*>(param)) OnOpenRefused(p->play);
      break;
    default:
      break;
  }
}

void ZuPlayer::OnTimer(int id) {
  if (state != kStatePlaying) return;
  if (id == kTimerInterval) ReportInterval();
  if (id == kTimerHeartBeat) ReportHeartBeat();
}

void ZuPlayer::StartTimers() {
  host_->SetTimer(this, kTimerInterval, kIntervalPeriodMs);
  host_->SetTimer(this, kTimerHeartBeat, kHeartBeatPeriodMs);
}

void ZuPlayer::Start(const char* videoInfo) {
  startTime = host_->Now();
  const SessionAppValues app = host_->AppValues();
  const std::string vbr_name = ReadVideoInfo(videoInfo != nullptr ? videoInfo : "",
                                             app.sid + "@" + app.accountDomain, *this);
  Report(SessionReport::kStartup, 0);
  Play(vbr_name, "");
}

void ZuPlayer::Play(std::string vbrName, const std::string& cdn) {
  state = kStateRequesting;
  // Whatever the answer, the layer's callbacks leave the session alone until PlayUrlP2P
  // takes the P2P road again: no frame goes into another CDN's decoder, and none opens a
  // decoder for a session that has moved on.
  p2p_->NewPlay();
  ClosePlayer("Close the former player before playing.");
  if (!RequestPlayUrl(vbrName, cdn)) {
    // A request cut short by the player's Stop is no failure of the stream: the game asked
    // for the end, and it hears of nothing else.
    if (!stopping_) LoadFailed(state, false);
    return;
  }
  if (currentCdn == "rk") {
    PlayUrlP2P(videoUrl.c_str());
    return;
  }
  if (IsPullUrl(videoUrl)) OnParseWsSource(videoUrl);
  if (stopping_) return;  // no decoder for a session about to end
  PlayUrl(videoUrl.c_str());
}

bool ZuPlayer::RequestPlayUrl(std::string vbrName, const std::string& cdn) {
  const SessionAppValues app = host_->AppValues();
  std::string url;
  if (!BuildPlayUrl(*this, app.cgiHost, app.sid, host_->Now(), vbrName, cdn, url)) {
    TraceLog(3, true, "RequestPlayUrl: the request URL is too long, not sent");
    return false;
  }
  // state receives the HTTP status; a client that cannot start leaves it as it is.
  int status = state;
  std::string body;
  if (NoteCutShort(host_->HttpGet(url, body, &status))) return false;
  state = status;
  TraceLog(3, true, "get video info: %s", body.c_str());
  if (status != 200 || !ReadPlayAnswer(body, *this)) return false;
  host_->NotifyEvent(GetVbrEventText(*this));
  return true;
}

void ZuPlayer::SetVbr(const std::string& name) { Play(name, currentCdn); }

bool ZuPlayer::NoteCutShort(int http_result) {
  if (http_result != kHttpCutShort) return false;
  if (!stopping_) TraceLog(3, true, "The player stops: the session plays no more");
  stopping_ = true;
  return true;
}

void ZuPlayer::Refresh() {
  if (state == kStateRequesting) return;
  if (udpMode && !cdnList.empty()) {
    for (size_t i = cdnList.size() - 1; i > 0; --i) {
      std::swap(cdnList[i], cdnList[host_->Random() % (i + 1)]);
    }
  }
  currentCdn = NextCdn();
  Play(vbrNameSel, currentCdn);
}

bool ZuPlayer::IsPullUrl(const std::string& url) const {
  const SessionAppValues app = host_->AppValues();
  for (const std::string* base : {&app.pullBaseUrl1, &app.pullBaseUrl2}) {
    if (!base->empty() && url.compare(0, base->size(), *base) == 0) return true;
  }
  return false;
}

// --- decoder ---

void ZuPlayer::PlayUrl(const char* url) {
  TraceLog(3, true, "PlayUrl: url = %s", url);
  SplitUrlHostAndStream(url, server, stream);
  stream = PathBaseNameA(stream);
  const SessionAppValues app = host_->AppValues();
  DecoderOpenValues v = OpenValues(app);
  v.url = url;
  v.logDir = app.logDir;
  TraceLog(3, false,
           "(canfwd, fwdnew, minJitter, maxJitter, fwdexttime, maskinterval):(%d, %d, %d, %d, "
           "%d, %d)",
           canFwd, fwdNew, minJitter, maxJitter, fwdExtTime, maskInterval);
  TraceLog(3, false, "log_dir: %s,  output_dir: %s", v.logDir.c_str(), v.outputDir.c_str());
  state = kStateOpening;
  if (OpenDecoder(v, app.volume) != 0) return;
  TraceLog(3, true, "PlayUrl: the decoder refused the stream");
  // Taken up on the worker's next turn, as a "loadFailed" event is: the retry opens from
  // there, so a long CDN list that every open refuses never nests one play inside another.
  host_->PostAsync(this, kCallOpenRefused,
                   std::make_unique<OpenRefusedParam>(p2p_->CurrentPlay()));
}

DecoderHandle ZuPlayer::OpenDecoder(const DecoderOpenValues& values, float volume) {
  // Whatever is still open goes before the new one can post anything.
  CloseDecoder("Close the former player before opening a new one.");
  const DecoderHandle opened = host_->OpenDecoder(values);
  if (opened == 0) {
    // A decoder may announce its failure before it refuses the open; what it posted belongs
    // to no decoder of the session, and the refusal alone stands for it.
    ++decoderGeneration_;
    return 0;
  }
  host_->SetDecoderVolume(opened, static_cast<int>(volume * 255.0));
  decoder = opened;
  p2p_->AttachDecoder(opened);
  return opened;
}

DecoderOpenValues ZuPlayer::OpenValues(const SessionAppValues& app) {
  DecoderOpenValues v;
  v.outputDir = app.outputDir;
  v.user = this;
  v.useDxva = app.useDxva;
  v.canFwd = canFwd;
  v.maskInterval = maskInterval;
  v.fwdNew = fwdNew;
  v.fwdExtTime = fwdExtTime;
  v.minJitter = minJitter;
  v.maxJitter = maxJitter;
  v.enhancerOn = app.enhancerOn;
  v.usmLevel = app.usmLevel;
  v.saturationLevel = app.saturationLevel;
  v.contrastLevel = app.contrastLevel;
  v.lumaIncrement = app.lumaIncrement;
  return v;
}

void ZuPlayer::ClosePlayer(const char* reason) {
  if (udpMode) p2p_->Unsubscribe(static_cast<uint64_t>(p2pKey), file);
  CloseDecoder(reason);
}

void ZuPlayer::CloseDecoder(const char* reason) {
  if (decoder == 0) return;
  const DecoderHandle closing = decoder;
  decoder = 0;
  // No frame of the layer goes into the decoder once this returns.
  p2p_->DetachDecoder();
  TraceLog(3, true, "%s", reason != nullptr ? reason : "");
  CloseTakenDecoder(closing);
  // No callback of the closed decoder follows: whatever it queued is now recognisable.
  ++decoderGeneration_;
}

void ZuPlayer::CloseTakenDecoder(DecoderHandle closing) {
  // ff_close waits for the decoder's threads, which a stuck pull may hold for good.
  LibraryCallWatch watch("ff_close", GetStallBounds().libraryCallMs);
  host_->CloseDecoder(closing);
}

void ZuPlayer::SetVolume(float volume) {
  if (decoder != 0) host_->SetDecoderVolume(decoder, static_cast<int>(volume * 255.0));
}

void __cdecl DecoderFrameCallback(void* user, const char* pixels, int dim1, int dim2) {
  auto* session = static_cast<ZuPlayer*>(user);
  if (session != nullptr && session->state == kStatePlaying) {
    session->Host().WriteFrame(dim1, dim2, pixels);
  }
}

void __cdecl DecoderNotifyCallback(void* user, const char* json) {
  if (user != nullptr) static_cast<ZuPlayer*>(user)->PostDecoderEvent(json);
}

void ZuPlayer::PostDecoderEvent(const char* json) {
  host_->PostAsync(this, kCallDecoderEvent,
                   std::make_unique<NotifyAsyncCallbackParam>(json, decoderGeneration_));
}

void ZuPlayer::OnDecoderEvent(const std::string& json) {
  ScopedJson event(cJSON_Parse(json.c_str()));
  if (!event) {
    TraceLog(3, false, "Notify: %s", json.c_str());
    return;
  }
  std::string type;
  JsonGetString(event.Get(), type, "", "type");
  if (StoreDecoderStatistics(type, event.Get(), *this)) {
    ShowLiveInfo();
    return;
  }
  if (type == "buffingPercentage") {
    host_->NotifyEvent(json);
    const cJSON* value = cJSON_GetObjectItem(event.Get(), "value");
    if (cJSON_IsNumber(value) && value->valuedouble >= 100) {
      state = kStatePlaying;
      Report(SessionReport::kStartPlay, 0);
      ReportInterval();
    }
  } else if (type == "loadFailed") {
    LoadFailed(0, true);
  } else if (type == "playFailed") {
    PlayFailed();
  } else if (type == "onBuffering" || type == "stopBuffering") {
    host_->NotifyEvent(json);
  }
  TraceLog(3, false, "Notify: %s", json.c_str());
}

void ZuPlayer::ShowLiveInfo() {
  const std::string version = host_->DecoderVersion();
  host_->NotifyEvent(LiveInfoEventText(FormatLiveInfo(*this, version.c_str())));
}

// --- address resolution and failover ---

bool ZuPlayer::OnParseWsSource(std::string& url) {
  std::string query = url;
  AppendQueryFlag(query, multiIp ? "ws_getip" : "get_url");
  std::string body;
  int status = 0;
  const int result = host_->HttpGet(query, body, &status);
  TraceLog(3, false, "OnParseWsSource: url = %s, anchor = %d, status = %d, response = %s",
           query.c_str(), file, status, body.c_str());
  if (NoteCutShort(result) || result != 0) return false;
  body = TrimChars(body, "\r\n");
  if (body.empty()) return true;
  if (multiIp) {
    BuildCandidateUrls(body, ipList, candidateUrls);
    const std::string chosen = ChooseCandidateUrl(candidateUrls, lastHost,
                                                  [this](int n) { return host_->Random() % n; });
    lastHost = UrlHostPart(chosen);
    url = chosen;
  } else {
    url = body;
  }
  return true;
}

std::string ZuPlayer::NextCdn() {
  return ::NextCdn(cdnList, cdnFailures, currentCdn, host_->Now());
}

void ZuPlayer::LoadFailed(int code, bool retry) {
  state = kStateFailed;
  Report(SessionReport::kLoadError, code);
  if (!retry || currentCdn.empty()) {
    NotifyStreamFailed();
    return;
  }
  RetryNextCdn();
}

void ZuPlayer::OnOpenRefused(uint32_t play) {
  if (!p2p_->IsCurrentPlay(play)) return;
  if (stopping_) return;
  LoadFailed(0, true);
  // Still failed: no CDN was left to play (or the retry's own request failed, which told the
  // game already). A refused open sends nothing more, so the game would wait on a black
  // picture for good; it hears of the failure instead.
  if (state == kStateFailed) NotifyStreamFailed();
}

void ZuPlayer::NotifyStreamFailed() {
  if (streamFailedNoted_) return;
  streamFailedNoted_ = true;
  host_->NotifyStreamFailed();
}

void ZuPlayer::PlayFailed() {
  state = kStateFailed;
  Report(SessionReport::kPlayError, 0);
  if (!currentCdn.empty()) RetryNextCdn();
}

void ZuPlayer::RetryNextCdn() {
  cdnFailures[currentCdn] = host_->Now();
  const std::string next = NextCdn();
  // No CDN left: the session stays failed, silently, until the game refreshes, changes the
  // VBR or stops.
  if (next.empty()) return;
  TraceLog(3, true, "Retry: cdn = %s", next.c_str());
  currentCdn = next;
  Play(vbrNameSel, next);
}

// --- reports ---

void ZuPlayer::ReportInterval() { Report(SessionReport::kInterval, 0); }

void ZuPlayer::ReportHeartBeat() { Report(SessionReport::kHeartBeat, 0); }

void ZuPlayer::Report(SessionReport kind, int code) { host_->Report(kind, *this, code); }

// --- peer-to-peer road ---

// PlayUrlP2P, OpenPullMode, AddP2PFrame and the pull callbacks: zu_player_p2p.cpp.

void ZuPlayer::OnP2PNotify(int32_t code, const std::string& text, uint32_t play) {
  // Posted in a play on the P2P road; the session may have played again since, on the road
  // or off it: news of the former play change nothing.
  if (!p2p_->IsCurrentPlay(play)) return;
  if (code == 2) {
    // It shows in "showLiveInfo" and the reports.
    server = text;
  } else if (code == 1) {
    TraceLog(3, true, "newwork error in P2P mode");
    const std::string next = NextCdn();
    if (next.empty()) return;
    TraceLog(3, true, "Retry: cdn = %s", next.c_str());
    Play(vbrNameSel, next);
  } else if (code == 0) {
    TraceLog(3, true, "get new vp address in P2P mode");
  }
}

// The session's host inside a running LorvexApp.
#include <winsock2.h>  // before windows.h, which the headers below bring in

#include <cstdlib>
#include <ctime>

#include "helpers/path_util.h"
#include "helpers/text_util.h"
#include "http_get.h"
#include "live_settings.h"
#include "net/network_adapters.h"
#include "server_config.h"
#include "session_host.h"
#include "session_reports.h"
#include "stream_libraries.h"
#include "zu_player.h"

// OpenDecoder returns ff_open's handle as a DecoderHandle and CloseDecoder passes it back, so the
// two types must be the same size for the value to survive that round trip.
static_assert(sizeof(DecoderHandle) == sizeof(ZelnikHandle), "the session keeps zelnik's handle");

namespace {

// SessionHost for a running player: scheduling goes to the PlayerWorker, settings come from the
// SessionApplication and the server record, and decoder calls go straight to zelnik's exports.
class RuntimeSessionHost : public SessionHost {
 public:
  // The host keeps a pointer and a reference without owning either, so both the worker and the app
  // must outlive it.
  RuntimeSessionHost(PlayerWorker* worker, SessionApplication& app) : worker_(worker), app_(app) {}

  void PostAsync(IAsyncHandler* handler, int code,
                 std::unique_ptr<IAsync_CallbackParam> param) override {
    worker_->PostAsync(handler, code, std::move(param));
  }
  void PostDelayed(int delay_ms, IAsyncHandler* handler) override {
    worker_->PostDelayed(delay_ms, handler);
  }
  void SetTimer(IAsyncHandler* handler, int id, int period_ms) override {
    worker_->SetTimer(handler, id, period_ms);
  }
  void KillTimer(int id) override { worker_->KillTimer(id); }
  void RemoveHandler(IAsyncHandler* handler) override { worker_->RemoveHandler(handler); }

  int64_t Now() override { return static_cast<int64_t>(std::time(nullptr)); }
  int Random() override { return std::rand(); }

  int HttpGet(const std::string& url, std::string& body, int* status) override {
    return ::HttpGet(url.c_str(), body, status);
  }

  // Each filter level is sent as 0 when its enable is 0, so a level kept while its filter is off
  // never reaches the decoder; for example, usmEnable 0 with usmLevel 4 gives usmLevel 0.
  SessionAppValues AppValues() override {
    SessionAppValues v;
    const ImageEnhancerSettings& e = app_.Enhancer();
    v.sid = app_.Sid();
    v.volume = app_.Volume();
    v.accountDomain = LIVE_ACCOUNT_DOMAIN;
    v.cgiHost = GetServerConfig().cgiHost;
    v.pullBaseUrl1 = LIVE_PULL_BASE_URL_1;
    v.pullBaseUrl2 = LIVE_PULL_BASE_URL_2;
    v.useDxva = e.useDxva ? 1 : 0;
    v.enhancerOn = e.enhancerOn ? 1 : 0;
    v.usmLevel = e.usmEnable != 0 ? e.usmLevel : 0;
    v.saturationLevel = e.saturationEnable != 0 ? e.saturationLevel : 0;
    v.contrastLevel = e.lumaContrastEnable != 0 ? e.contrastLevel : 0;
    v.lumaIncrement = e.lumaContrastEnable != 0 ? e.lumaIncrement : 0;
    v.logDir = ToNarrow(GetAppDataDir() + L"\\VX\\logs\\playersdk");
    // The program folder is converted with the ANSI code page and ends in a backslash, as the
    // decoder's output slot expects.
    v.outputDir = ToNarrow(GetExeDir(), CP_ACP) + "\\";
    return v;
  }
  std::string AdapterMac() override { return GetFirstAdapterMac(); }
  void NotifyEvent(const std::string& json) override { app_.Shell().NotifyEvent(json.c_str()); }
  void NotifyStreamFailed() override { app_.Shell().NotifyStreamFailed(); }
  void WriteFrame(int dim1, int dim2, const char* pixels) override {
    app_.Shell().WriteFrame(dim1, dim2, pixels);
  }

  // Slots not set below stay 0 because the block is value-initialised. The text slots point into
  // v's strings, which ff_open reads only during the call, so v must stay alive until it returns.
  DecoderHandle OpenDecoder(const DecoderOpenValues& v) override {
    DecoderOpenBlock block = {};
    auto text = [](const std::string& s) { return reinterpret_cast<intptr_t>(s.c_str()); };
    // In pull mode the URL slot carries the literal "file" instead of the stream URL; a string
    // literal has static storage, so its pointer stays valid.
    block.slot[kSlotUrl] = v.pullMode ? reinterpret_cast<intptr_t>("file") : text(v.url);
    block.slot[kSlotLogDir] = text(v.logDir);
    block.slot[kSlotOutputDir] = text(v.outputDir);
    // The static_casts make the compiler check that each callback has zelnik's exact signature and
    // calling convention before it is turned into an integer.
    block.slot[kSlotNotify] =
        reinterpret_cast<intptr_t>(static_cast<ZelnikNotifyCallback>(&DecoderNotifyCallback));
    block.slot[kSlotFrame] =
        reinterpret_cast<intptr_t>(static_cast<ZelnikFrameCallback>(&DecoderFrameCallback));
    block.slot[kSlotUser] = reinterpret_cast<intptr_t>(v.user);
    block.slot[kSlotUseDxva] = v.useDxva;
    block.slot[kSlotCanFwd] = v.canFwd;
    block.slot[kSlotMaskInterval] = v.maskInterval;
    block.slot[kSlotFwdNew] = v.fwdNew;
    block.slot[kSlotFwdExtTime] = v.fwdExtTime;
    block.slot[kSlotMinJitter] = v.minJitter;
    block.slot[kSlotMaxJitter] = v.maxJitter;
    block.slot[kSlotConst1500] = 1500;
    block.slot[kSlotConst5000] = 5000;
    block.slot[kSlotEnhancerOn] = v.enhancerOn;
    block.slot[kSlotSharpenLevel] = v.usmLevel;
    block.slot[kSlotSaturationLevel] = v.saturationLevel;
    block.slot[kSlotContrastLevel] = v.contrastLevel;
    block.slot[kSlotLumaIncrement] = v.lumaIncrement;
    block.slot[kSlotPullMode] = v.pullMode ? 1 : 0;
    // In pull mode the decoder asks the session, which asks the P2P layer of its stream.
    block.slot[kSlotGetFrame] =
        v.pullMode ? reinterpret_cast<intptr_t>(static_cast<ZelnikGetFrameCallback>(&PullGetFrame))
                   : reinterpret_cast<intptr_t>(&P2PGetFrame);
    block.slot[kSlotGetBufLen] =
        v.pullMode
            ? reinterpret_cast<intptr_t>(static_cast<ZelnikGetBufLenCallback>(&PullGetFrameBufLen))
            : reinterpret_cast<intptr_t>(&P2PGetFrameBufLen);
    return ff_open(&block);
  }
  void CloseDecoder(DecoderHandle decoder) override { ff_close(decoder); }
  void SetDecoderVolume(DecoderHandle decoder, int volume) override {
    ff_set_volume(decoder, volume);
  }
  std::string DecoderVersion() override {
    // A null version from zelnik becomes an empty string, since building a std::string from a null
    // pointer is undefined.
    const char* version = ff_version();
    return version != nullptr ? version : "";
  }
  P2PLibrary& P2P() override { return LinkedP2PLibrary(); }

  void Report(SessionReport kind, SessionFields& session, int code) override {
    // The app's current sid is passed with every report.
    GetSessionReports().Send(kind, session, app_.Sid(), code);
  }

 private:
  PlayerWorker* worker_;
  SessionApplication& app_;
};

}  // namespace

std::unique_ptr<SessionHost> MakeRuntimeSessionHost(PlayerWorker* worker, SessionApplication& app) {
  return std::make_unique<RuntimeSessionHost>(worker, app);
}

// Each live session is a ZuPlayer that owns its own runtime host, handed over through the
// unique_ptr.
std::unique_ptr<WorkerSession> MakeLiveSession(PlayerWorker* worker, SessionApplication& app) {
  return std::make_unique<ZuPlayer>(MakeRuntimeSessionHost(worker, app));
}

// What a live session needs from the process around it: the worker's calls and timers, the
// clock, the web, the application (settings, notes to the library, frames), the decoder, the
// P2P layer and the trace reports. The running player uses RuntimeSessionHost; tests put a
// recording stand-in in its place, so the session's decisions show without threads, servers
// or a decoder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/player_app.h"
#include "image_enhancer.h"
#include "p2p_library.h"
#include "player_worker.h"
#include "session_fields.h"


// The application's values the session reads when it opens a stream.
struct SessionAppValues {
  std::string sid;
  std::string accountDomain;
  std::string cgiHost;
  std::string pullBaseUrl1, pullBaseUrl2;
  float volume = 1.0f;
  // Image-enhancer values as the decoder takes them.
  int useDxva = 0;
  int enhancerOn = 0;
  int usmLevel = 0, saturationLevel = 0, contrastLevel = 0, lumaIncrement = 0;
  std::string logDir;     // UTF-8, no trailing separator
  std::string outputDir;  // ANSI code page, ending in "\"
};

// Everything the decoder is opened with, before it is laid out in the library's block.
struct DecoderOpenValues {
  std::string url;
  std::string logDir;
  std::string outputDir;
  void* user = nullptr;
  int useDxva = 0;
  int canFwd = 0, maskInterval = 0, fwdNew = 0, fwdExtTime = 0, minJitter = 0, maxJitter = 0;
  int enhancerOn = 0;
  int usmLevel = 0, saturationLevel = 0, contrastLevel = 0, lumaIncrement = 0;
  bool pullMode = false;
};

enum class SessionReport { kStartup, kStartPlay, kInterval, kHeartBeat, kLoadError, kPlayError };

class SessionHost {
 public:
  virtual ~SessionHost() = default;

  // --- worker: calls and timers (the worker counts the session's life itself) ---
  virtual void PostAsync(IAsyncHandler* handler, int code,
                         std::unique_ptr<IAsync_CallbackParam> param) = 0;
  virtual void PostDelayed(int delay_ms, IAsyncHandler* handler) = 0;
  virtual void SetTimer(IAsyncHandler* handler, int id, int period_ms) = 0;
  virtual void KillTimer(int id) = 0;
  virtual void RemoveHandler(IAsyncHandler* handler) = 0;

  // --- clock and chance ---
  virtual int64_t Now() = 0;  // seconds since 1970
  virtual int Random() = 0;   // 0..RAND_MAX

  // --- web and application ---
  virtual int HttpGet(const std::string& url, std::string& body, int* status) = 0;
  virtual SessionAppValues AppValues() = 0;
  virtual std::string AdapterMac() = 0;
  virtual void NotifyEvent(const std::string& json) = 0;
  virtual void NotifyStreamFailed() = 0;
  // Any thread.
  virtual void WriteFrame(int dim1, int dim2, const char* pixels) = 0;

  // --- decoder ---
  virtual DecoderHandle OpenDecoder(const DecoderOpenValues& values) = 0;
  virtual void CloseDecoder(DecoderHandle decoder) = 0;
  virtual void SetDecoderVolume(DecoderHandle decoder, int volume) = 0;
  virtual std::string DecoderVersion() = 0;

  // --- the P2P layer and the decoder's P2P calls (live_player/p2p); any thread ---
  virtual P2PLibrary& P2P() = 0;

  // --- trace reports of the session's values; code is the load error's ---
  virtual void Report(SessionReport kind, SessionFields& session, int code) = 0;
};

// The live player's application as its running sessions see it (LorvexApp is the one): what a
// session reads when it opens a stream, and the process shell its notes and frames go
// through. Set before the worker starts, but for the volume, which the game changes at any
// time (any thread).
class SessionApplication {
 public:
  virtual const std::string& Sid() const = 0;
  virtual float Volume() const = 0;
  virtual const ImageEnhancerSettings& Enhancer() const = 0;
  virtual PlayerApp& Shell() = 0;

 protected:
  ~SessionApplication() = default;
};

// The host of a running LorvexApp: worker, HttpGet, the application and the decoder library.
std::unique_ptr<SessionHost> MakeRuntimeSessionHost(PlayerWorker* worker, SessionApplication& app);
// The session a Play command of app's worker makes (WorkerSessionFactory), on that host.
std::unique_ptr<WorkerSession> MakeLiveSession(PlayerWorker* worker, SessionApplication& app);

// One live session of the live player: asks the web service for the stream, opens it in the
// decoder, turns the decoder's events into state, statistics and events for the game, and
// moves to another CDN when loading or playing fails.
//
// Every operation runs on the PlayerWorker thread, but for the two decoder callbacks, which
// only read `state` and queue the event text for the worker, and the pull callbacks, which
// pull through the session's P2P route. The route (live_player/p2p), which the session owns,
// takes the P2P layer's callbacks: it hands frames to the open decoder and asks the worker,
// through the session as its P2PRouteClient, for the rest. So the worker alone opens and
// closes the decoder, and the session's data is the worker's alone but `state`.
// The worker knows it as its WorkerSession.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "p2p_route.h"
#include "player_worker.h"
#include "session_fields.h"
#include "session_host.h"

// The text of one decoder event, carried to the worker (call 1002), and which of the session's
// decoders sent it.
class NotifyAsyncCallbackParam : public IAsync_CallbackParam {
 public:
  explicit NotifyAsyncCallbackParam(const char* json, uint32_t decoder_generation = 0)
      : text(json != nullptr ? json : ""), generation(decoder_generation) {}
  std::string text;
  uint32_t generation;
};

// A request of a P2P layer callback, carried to the worker, and the play it was posted in
// (the route's play then): the worker drops it when the session has played again since,
// whatever the new play is. Alone, it asks for a pull-mode open (call 1006).
class P2PRequestParam : public IAsync_CallbackParam {
 public:
  explicit P2PRequestParam(uint32_t play_generation) : play(play_generation) {}
  uint32_t play;
};

// One P2P notify code and its text (call 1003).
class P2PNotifyAsyncCallbackParam : public P2PRequestParam {
 public:
  P2PNotifyAsyncCallbackParam(int32_t notify_code, std::string notify_text,
                              uint32_t play_generation)
      : P2PRequestParam(play_generation), code(notify_code), text(std::move(notify_text)) {}
  int32_t code;
  std::string text;
};

// A stream of the P2P layer that was removed (call 1007).
class P2PStreamAsyncCallbackParam : public P2PRequestParam {
 public:
  P2PStreamAsyncCallbackParam(int64_t stream_id, uint32_t play_generation)
      : P2PRequestParam(play_generation), id(stream_id) {}
  int64_t id;
};

// The decoder refused to open the stream of play `play` (call 1008).
class OpenRefusedParam : public IAsync_CallbackParam {
 public:
  explicit OpenRefusedParam(uint32_t play_generation) : play(play_generation) {}
  uint32_t play;
};

// Codes of the session's worker calls and its timers.
enum SessionCallCode : int {
  kCallStartTimers = 1001,
  kCallDecoderEvent = 1002,
  kCallP2PNotify = 1003,
  kTimerInterval = 1004,
  kTimerHeartBeat = 1005,
  kCallP2POpenPull = 1006,
  kCallP2PStreamRemoved = 1007,
  kCallOpenRefused = 1008,
};
constexpr int kIntervalPeriodMs = 300000;
constexpr int kHeartBeatPeriodMs = 60000;

class ZuPlayer final : public WorkerSession,
                       public IAsyncHandler,
                       public SessionFields,
                       private P2PRouteClient {
 public:
  // A session that owns its host (a running LorvexApp's: MakeLiveSession).
  explicit ZuPlayer(std::unique_ptr<SessionHost> host);
  // The same session on another host (tests); host must outlive the session.
  explicit ZuPlayer(SessionHost* host);
  ~ZuPlayer();
  ZuPlayer(const ZuPlayer&) = delete;
  ZuPlayer& operator=(const ZuPlayer&) = delete;

  void OnAsync(int callId, int code, IAsync_CallbackParam* param) override;
  void OnTimer(int id) override;

  void Start(const char* videoInfo) override;
  void Play(std::string vbrName, const std::string& cdn);
  bool RequestPlayUrl(std::string vbrName, const std::string& cdn);
  // Plays the VBR name on the current CDN.
  void SetVbr(const std::string& name) override;
  void Refresh() override;
  void StartTimers();

  // --- decoder ---
  void PlayUrl(const char* url);
  void ClosePlayer(const char* reason) override;
  void SetVolume(float volume) override;
  void PostDecoderEvent(const char* json);
  void OnDecoderEvent(const std::string& json);
  void ShowLiveInfo();

  // --- address resolution and failover ---
  bool OnParseWsSource(std::string& url);
  std::string NextCdn();
  void LoadFailed(int code, bool retry);
  void PlayFailed();
  // Worker: the decoder refused the open of play `play` (no handle): a load failure, as its
  // "loadFailed" event is, but one after which nothing else comes, so when no CDN is left the
  // game hears that the stream failed. Dropped when the session has played again since.
  void OnOpenRefused(uint32_t play);

  // --- reports (made by the report code, see session_host.h) ---
  void ReportInterval();
  void ReportHeartBeat();

  // --- peer-to-peer road (live_player/p2p) ---
  void PlayUrlP2P(const char* url);
  // Worker: a notify code the layer posted in play `play`, and its text; dropped when the
  // session has played again since. Code 2 names the server the stream comes from.
  void OnP2PNotify(int32_t code, const std::string& text, uint32_t play);
  void OpenPullMode();
  // Worker: what the layer's callbacks asked for in play `play` (calls 1006 and 1007), done
  // if the session is still in that play and the request still holds.
  void OnP2POpenPullAsked(uint32_t play);
  void OnP2PStreamRemoved(int64_t id, uint32_t play);

  SessionHost& Host() { return *host_; }
  // The session's road through the P2P layer; the decoder's pull callbacks pull through it.
  P2PRoute& P2P() { return *p2p_; }

 private:
  void Construct();
  // P2PRouteClient, on the layer's threads: the requests to the worker (calls 1006, 1007 and
  // 1003).
  void PostOpenPull(uint32_t play) override;
  void PostStreamRemoved(int64_t id, uint32_t play) override;
  void PostP2PNotify(int32_t code, const std::string& text, uint32_t play) override;
  // true when url starts with one of the two configured pull base URLs.
  bool IsPullUrl(const std::string& url) const;
  // Marks the current CDN failed and plays the next one, when there is one.
  void RetryNextCdn();
  // The stream-failure note, once a session: the library stops the player on the first.
  void NotifyStreamFailed();
  // The values of a decoder open common to PlayUrl and the pull mode.
  DecoderOpenValues OpenValues(const SessionAppValues& app);
  // Worker only, with no lock held: either library may call back while it serves these.
  // Closing advances the generation once the decoder has gone quiet; opening closes whatever
  // is stored first, so a new decoder posts its first event under the generation it is
  // stored with. Opening sets the volume and stores the handle; it returns 0 when the open
  // failed.
  void CloseDecoder(const char* reason);
  // ff_close of a handle taken out, watched (stall_guard.h).
  void CloseTakenDecoder(DecoderHandle closing);
  DecoderHandle OpenDecoder(const DecoderOpenValues& values, float volume);
  // Traces how many P2P frames found no decoder open since the last count.
  void TraceDroppedP2PFrames();
  void Report(SessionReport kind, int code);
  // true, and the session stopping from now on, when a web request's result says it was cut
  // short because the player stops.
  bool NoteCutShort(int http_result);

  std::unique_ptr<SessionHost> own_host_;
  SessionHost* host_;
  // Made at construction, ended first at destruction: from then on no layer thread reaches
  // the session.
  std::unique_ptr<P2PRoute> p2p_;
  // Counts closed decoders. An event still queued from a decoder that has been closed since
  // (a failure, a full buffer) belongs to a stream no longer played and must not act on the
  // next one. Advanced on the worker only, read on the decoder's threads.
  std::atomic<uint32_t> decoderGeneration_{0};
  // The player stops (a request was cut short for it): the Stop command is on its way, and
  // until it comes the session opens nothing and reports no failure.
  bool stopping_ = false;
  bool streamFailedNoted_ = false;
};

// The decoder's callbacks (C calling convention, as the library calls them); user is the
// ZuPlayer.
void __cdecl DecoderFrameCallback(void* user, const char* pixels, int dim1, int dim2);
void __cdecl DecoderNotifyCallback(void* user, const char* json);
// The decoder's pull callbacks in pull mode; user is the ZuPlayer. They pull from the P2P
// layer of the session's stream, through its route.
int ZELNIK_CALL PullGetFrame(void* user, ZelnikValue a, ZelnikValue b, ZelnikValue c,
                             ZelnikValue d, ZelnikValue e, ZelnikValue f);
int ZELNIK_CALL PullGetFrameBufLen(void* user, ZelnikValue a, ZelnikValue b, ZelnikValue c);

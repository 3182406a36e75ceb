// One live session of the live player: asks the web service for the stream, opens it in the
// decoder, turns the decoder's events into state, statistics and events for the game, and
// moves to another CDN when loading or playing fails.
//
// Every operation runs on the PlayerWorker thread, but for the two decoder callbacks, which
// only read `state` and queue the event text for the worker, and the P2P layer's callbacks
// (live_player/p2p, which knows the session as a P2PSession), which hand frames to an open
// decoder and ask the worker for the rest. So the worker alone opens and closes the decoder.
// The worker knows it as its WorkerSession.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "player_worker.h"
#include "session_fields.h"
#include "session_host.h"
#include "udp_manager.h"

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
// (the session's playGeneration then): the worker drops it when the session has played
// again since, whatever the new play is. Alone, it asks for a pull-mode open (call 1006).
class P2PRequestParam : public IAsync_CallbackParam {
 public:
  explicit P2PRequestParam(uint32_t play_generation) : play(play_generation) {}
  uint32_t play;
};

// One P2P notify code (call 1003).
class P2PNotifyAsyncCallbackParam : public P2PRequestParam {
 public:
  P2PNotifyAsyncCallbackParam(int32_t notify_code, uint32_t play_generation)
      : P2PRequestParam(play_generation), code(notify_code) {}
  int32_t code;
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

class ZuPlayer final : public WorkerSession, public IAsyncHandler, public P2PSession {
 public:
  // A session on worker that owns its host (a running LorvexApp's: MakeLiveSession).
  ZuPlayer(PlayerWorker* worker, std::unique_ptr<SessionHost> host);
  // The same session on another host (tests); host must outlive the session.
  ZuPlayer(PlayerWorker* worker, SessionHost* host);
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
  // Worker: a notify code the layer posted in play `play`; dropped when the session has
  // played again since.
  void OnP2PNotify(int32_t code, uint32_t play);
  void OpenPullMode();
  // Layer threads, none of which ever waits for the worker: a frame that finds no decoder
  // open is dropped (counted) and asks the worker for a pull-mode open instead.
  void AddP2PFrame(int64_t id, intptr_t a, intptr_t b, intptr_t c) override;
  // The layer's buffer-length callback for stream id: the open decoder's, 0 when id is not
  // the current stream, no decoder is open or the session is off the P2P road.
  int DecoderBufferLength(int64_t id) override;
  // Layer threads: the requests to the worker (calls 1006, 1007 and 1003).
  void PostOpenPull(uint32_t play) override;
  void PostStreamRemoved(int64_t id, uint32_t play) override;
  void PostP2PNotify(int32_t code, uint32_t play) override;
  // Worker: what the layer's callbacks asked for in play `play` (calls 1006 and 1007), done
  // if the session is still in that play and the request still holds.
  void OnP2POpenPullAsked(uint32_t play);
  void OnP2PStreamRemoved(int64_t id, uint32_t play);
  // Under the P2P state lock: whether a request posted in `play` still belongs to the
  // session's current play.
  bool IsCurrentPlay(uint32_t play) const { return play == playGeneration; }
  // The handle as it stands, under the P2P state lock; 0 when none.
  DecoderHandle CurrentDecoder();
  // Worker: takes the handle out, leaving 0, once no layer callback is still calling into
  // it: the caller closes it.
  DecoderHandle TakeDecoder();

  SessionHost& Host() { return *host_; }

 private:
  void Construct();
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
  // Reports read the server text, which the P2P layer's threads may change.
  void Report(SessionReport kind, int code);
  // true, and the session stopping from now on, when a web request's result says it was cut
  // short because the player stops.
  bool NoteCutShort(int http_result);

  std::unique_ptr<SessionHost> own_host_;
  SessionHost* host_;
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
// layer of the session's stream.
int ZELNIK_CALL PullGetFrame(void* user, ZelnikValue a, ZelnikValue b, ZelnikValue c,
                             ZelnikValue d, ZelnikValue e, ZelnikValue f);
int ZELNIK_CALL PullGetFrameBufLen(void* user, ZelnikValue a, ZelnikValue b, ZelnikValue c);

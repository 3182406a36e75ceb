// Stand-in for the live session while its library is not in the build: it asks the web
// service for the stream URL once, opens it in the decoder, passes buffering events on and
// writes frames once playing, and sends one trace report at start. No CDN choice, retries,
// P2P, statistics or periodic reports.
//
// The worker (player_worker_session.cpp) uses exactly this surface of ZuPlayer; the real
// session keeps it: construction on the worker, Start, Play, Refresh, ClosePlayer, the
// destructor, and the public decoder and currentCdn.
#pragma once

#include <string>

#include "player_worker.h"
#include "stream_libraries.h"

class ZuPlayer final : public IAsyncHandler {
 public:
  explicit ZuPlayer(PlayerWorker* worker);
  ~ZuPlayer();
  ZuPlayer(const ZuPlayer&) = delete;
  ZuPlayer& operator=(const ZuPlayer&) = delete;

  void Start(const char* videoInfo);
  void Play(std::string vbrName, const std::string& cdn);
  void Refresh();
  void ClosePlayer(const char* reason);
  // The worker's SetVolume, on the open decoder.
  void SetVolume(float volume);

  void OnAsync(int callId, int code, IAsync_CallbackParam* param) override;
  void OnTimer(int id) override;

  ZelnikHandle decoder = 0;
  std::string currentCdn;
  volatile long state = 0;  // 2 opening, 3 playing (frames pass), 4 failed

 private:
  PlayerWorker* worker_;
  int file_ = 0;
  std::string videoUrl_;
};

// The worker's commands that act on the session (live_player/session).
#include "player_worker.h"
#include "stream_libraries.h"
#include "trace/trace_log.h"
#include "zu_player.h"

void PlayerWorker::DoPlay(const std::string& json) {
  if (session_ != nullptr) {
    TraceLog(3, true, "Play Err: playing");
    return;
  }
  session_ = new ZuPlayer(this);
  session_->Start(json.c_str());
}

void PlayerWorker::DoStop() {
  if (session_ == nullptr) {
    TraceLog(3, true, "Stop Err: not playing");
    return;
  }
  session_->ClosePlayer("");
  delete session_;
  session_ = nullptr;
}

void PlayerWorker::DoSetVolume(float volume) {
  if (session_ != nullptr) session_->SetVolume(volume);
}

void PlayerWorker::DoSetVbr(const std::string& name) {
  if (session_ != nullptr) session_->Play(name, session_->currentCdn);
}

void PlayerWorker::DoRefresh() {
  if (session_ != nullptr) session_->Refresh();
}

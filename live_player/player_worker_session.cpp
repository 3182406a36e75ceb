// The worker's commands that act on its session (WorkerSession: the live session, made by the
// factory the worker's owner gave it).
#include "player_worker.h"
#include "trace/trace_log.h"

void PlayerWorker::DoPlay(const std::string& json) {
  if (session_ != nullptr) {
    TraceLog(3, true, "Play Err: playing");
    return;
  }
  if (!make_session_) {
    TraceLog(3, true, "Play Err: no session to play in");
    return;
  }
  session_ = make_session_(this);
  if (session_ == nullptr) return;
  // The session counts in the run count for as long as it lives.
  AddRunCount();
  session_->Start(json.c_str());
}

void PlayerWorker::DoStop() {
  if (session_ == nullptr) {
    TraceLog(3, true, "Stop Err: not playing");
    return;
  }
  session_->ClosePlayer("");
  session_.reset();
  // Gives back the session's count, after the commands already queued.
  Quit();
}

void PlayerWorker::DoSetVolume(float volume) {
  if (session_ != nullptr) session_->SetVolume(volume);
}

void PlayerWorker::DoSetVbr(const std::string& name) {
  if (session_ != nullptr) session_->SetVbr(name);
}

void PlayerWorker::DoRefresh() {
  if (session_ != nullptr) session_->Refresh();
}

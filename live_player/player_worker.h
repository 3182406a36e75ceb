// The thread the live session runs on. Other threads never touch the session: the main thread
// posts commands, the decoder's and the P2P layer's threads post asynchronous calls, and the
// session itself sets periodic timers and delayed calls. One polling loop serves timers, one
// delayed call and one command per turn, so every handler runs on this one thread.
//
// The worker knows its session only as a WorkerSession, made by the factory its owner gives
// it (LorvexApp makes the live session, live_player/session), so the worker builds on nothing
// of the session's.
//
// Ownership: whoever creates the worker owns it, and the worker owns its session, from the
// Play command that makes it to the Stop command that destroys it. The thread ends when Quit
// commands bring the run count to 0 (the owner holds the first count, the worker one more for
// as long as its session lives); the owner then joins it with Join and deletes the worker.
// The thread never frees the worker itself.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/lock.h"
#include "base/scoped_handle.h"

class PlayerWorker;

// Parameters of asynchronous calls; the worker deletes them after the call, run or dropped.
class IAsync_CallbackParam {
 public:
  virtual ~IAsync_CallbackParam() = default;
};

// Everything that receives worker calls and timers.
class IAsyncHandler {
 public:
  virtual void OnAsync(int callId, int code, IAsync_CallbackParam* param) = 0;
  virtual void OnTimer(int id) = 0;

 protected:
  ~IAsyncHandler() = default;
};

struct WorkerCommand {
  enum Kind { kPlay = 1, kStop, kSetVolume, kSetVbr, kRefresh, kAsync, kQuit };
  int kind = 0;
  int callId = 0;
  float volume = 0.0f;
  std::unique_ptr<IAsync_CallbackParam> param;  // until the call has run, or been dropped
  std::string text;
};

struct TimerEntry {
  int id = 0;
  int period = 0;  // ms
  DWORD set = 0;
  DWORD lastFired = 0;
  IAsyncHandler* handler = nullptr;
};

struct AsyncEntry {
  int id = 0;
  int delay = 0;  // ms; 0: run only by its Async command
  IAsyncHandler* handler = nullptr;
  int code = 0;
  DWORD posted = 0;
  IAsync_CallbackParam* param = nullptr;  // always null in the map
  // A delayed call, fired by the loop by time. Kept apart from delay so that a delay of 0
  // still fires (on the next turn) instead of waiting for an Async command that never comes.
  bool delayed = false;
};

// The code of every delayed call: the session's call that starts its timers.
constexpr int kDelayedCallCode = 1001;

// The session a worker runs: made on the worker thread by a Play command, steered by the
// commands after it and deleted by a Stop command, every call on the worker thread. The
// session calls nothing of the worker's life: the worker counts it in its run count itself.
class WorkerSession {
 public:
  virtual ~WorkerSession() = default;
  virtual void Start(const char* videoInfo) = 0;
  // Stop: the stream ends here; the worker deletes the session right after.
  virtual void ClosePlayer(const char* reason) = 0;
  virtual void SetVolume(float volume) = 0;
  virtual void SetVbr(const std::string& name) = 0;
  virtual void Refresh() = 0;
};

// Makes the session of a Play command, on the worker thread.
using WorkerSessionFactory = std::function<std::unique_ptr<WorkerSession>(PlayerWorker* worker)>;

class PlayerWorker {
 public:
  // Starts the thread at once. idle_sleep_ms: the pause after a turn in which nothing ran.
  explicit PlayerWorker(DWORD idle_sleep_ms = 10);
  // A player's worker: its Play command makes the session with make_session. Without one, a
  // Play command only says so in the trace log.
  explicit PlayerWorker(WorkerSessionFactory make_session, DWORD idle_sleep_ms = 10);
  // Joins the thread (it must have been asked to end) and frees what is still queued.
  ~PlayerWorker();
  PlayerWorker(const PlayerWorker&) = delete;
  PlayerWorker& operator=(const PlayerWorker&) = delete;

  // --- commands (any thread; return at once) ---
  void Play(const char* json);
  void Stop();
  void SetVolume(float volume);
  void SetVbr(const char* name);
  void Refresh();
  void Quit();

  // --- calls and timers ---
  // Any thread.
  void PostAsync(IAsyncHandler* handler, int code, std::unique_ptr<IAsync_CallbackParam> param);
  // A call of kDelayedCallCode after more than delay_ms; 0 runs on the next turn of the loop.
  void PostDelayed(int delay_ms, IAsyncHandler* handler);
  void SetTimer(IAsyncHandler* handler, int id, int period_ms);
  void KillTimer(int id);
  // Forgets every pending call and timer of handler, so none reaches it after its
  // destruction; the parameters of its queued calls are still deleted when their commands
  // come up. A handler's destructor calls this.
  void RemoveHandler(IAsyncHandler* handler);

  // Adds one to the run count, which one more Quit gives back. The worker holds one for its
  // session, from the Play command that makes it to the Stop command that destroys it.
  void AddRunCount();
  // Waits for the thread to end; true when it has.
  bool Join(DWORD timeout_ms = INFINITE);
  HANDLE Thread() const { return thread_.Get(); }
  // The session, for the worker thread only (tests look at it between commands).
  WorkerSession* Session() const { return session_.get(); }

 private:
  static unsigned __stdcall ThreadProc(void* self);
  void Loop();
  bool FireTimers();
  bool FireDelayedCall();
  bool RunOneCommand();
  void RunAsync(int callId, IAsync_CallbackParam* param);
  void Append(std::unique_ptr<WorkerCommand> command);
  // The session's part of the commands (player_worker_session.cpp).
  void DoPlay(const std::string& json);
  void DoStop();
  void DoSetVolume(float volume);
  void DoSetVbr(const std::string& name);
  void DoRefresh();

  volatile LONG running_ = 1;
  CriticalSection command_lock_;
  std::deque<std::unique_ptr<WorkerCommand>> commands_;
  CriticalSection timer_lock_;
  std::map<int, TimerEntry> timers_;
  CriticalSection call_lock_;
  std::map<int, AsyncEntry> calls_;
  // Ids of the delayed entries of calls_, so the loop's look for a due one does not walk a
  // backlog of asynchronous calls on every turn.
  std::set<int> delayed_ids_;
  WorkerSessionFactory make_session_;  // set before the thread starts
  std::unique_ptr<WorkerSession> session_;  // worker thread only; ended by the Stop command
  DWORD idle_sleep_ms_;
  kit::ScopedHandle thread_;
};

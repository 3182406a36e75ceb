/*
 * Runs the worker's polling thread and drains the queues that other threads fill. Any thread
 * appends commands under command_lock_, records asynchronous and delayed calls in calls_ under
 * call_lock_, and records timers in timers_ under timer_lock_. The loop takes each lock only long
 * enough to copy out what is due, then calls handlers with no lock held, so a handler may post,
 * set timers or remove handlers without deadlock. An asynchronous call needs both its kAsync
 * command, which carries the parameter, and its calls_ entry, which names the handler.
 */
#include "player_worker.h"

#include <mmsystem.h>
#include <process.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "sequence_id.h"
#include "trace/trace_log.h"

PlayerWorker::PlayerWorker(DWORD idle_sleep_ms) : PlayerWorker(nullptr, idle_sleep_ms) {}

PlayerWorker::PlayerWorker(WorkerSessionFactory make_session, DWORD idle_sleep_ms)
    : make_session_(std::move(make_session)), idle_sleep_ms_(idle_sleep_ms) {
  // The thread may run before the constructor returns; every member it reads is already
  // initialised, because members are set before the constructor body runs.
  thread_.Reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ThreadProc, this, 0, nullptr)));
}

// Commands the loop never reached go with the worker, their parameters with them.
PlayerWorker::~PlayerWorker() { Join(); }

bool PlayerWorker::Join(DWORD timeout_ms) {
  // A worker whose thread handle is empty counts as ended at once.
  if (!thread_) return true;
  return WaitForSingleObject(thread_.Get(), timeout_ms) == WAIT_OBJECT_0;
}

namespace {

std::unique_ptr<WorkerCommand> MakeCommand(int kind) {
  auto c = std::make_unique<WorkerCommand>();
  c->kind = kind;
  return c;
}

}  // namespace

void PlayerWorker::Append(std::unique_ptr<WorkerCommand> command) {
  ScopedLock lock(command_lock_);
  commands_.push_back(std::move(command));
}

void PlayerWorker::Play(const char* json) {
  auto c = MakeCommand(WorkerCommand::kPlay);
  c->text = json != nullptr ? json : "";
  Append(std::move(c));
}

void PlayerWorker::Stop() { Append(MakeCommand(WorkerCommand::kStop)); }

void PlayerWorker::SetVolume(float volume) {
  auto c = MakeCommand(WorkerCommand::kSetVolume);
  c->volume = volume;
  Append(std::move(c));
}

void PlayerWorker::SetVbr(const char* name) {
  auto c = MakeCommand(WorkerCommand::kSetVbr);
  c->text = name != nullptr ? name : "";
  Append(std::move(c));
}

void PlayerWorker::Refresh() { Append(MakeCommand(WorkerCommand::kRefresh)); }

void PlayerWorker::Quit() { Append(MakeCommand(WorkerCommand::kQuit)); }

void PlayerWorker::AddRunCount() { InterlockedIncrement(&running_); }

void PlayerWorker::PostAsync(IAsyncHandler* handler, int code,
                             std::unique_ptr<IAsync_CallbackParam> param) {
  // A non-positive id gets no entry in calls_, but the command is still queued: when it comes up,
  // RunAsync finds nothing and calls no handler, and the command frees the parameter.
  int id = NextSequenceId();
  if (id > 0) {
    ScopedLock lock(call_lock_);
    AsyncEntry entry;
    entry.id = id;
    entry.handler = handler;
    entry.code = code;
    entry.posted = timeGetTime();
    calls_[id] = entry;
  }
  auto c = MakeCommand(WorkerCommand::kAsync);
  c->callId = id;
  c->param = std::move(param);
  Append(std::move(c));
}

void PlayerWorker::PostDelayed(int delay_ms, IAsyncHandler* handler) {
  int id = NextSequenceId();
  // Without a positive id, the delayed call is dropped without any trace.
  if (id <= 0) return;
  ScopedLock lock(call_lock_);
  AsyncEntry entry;
  entry.id = id;
  entry.delay = delay_ms;
  entry.handler = handler;
  entry.code = kDelayedCallCode;
  entry.posted = timeGetTime();
  entry.delayed = true;
  calls_[id] = entry;
  delayed_ids_.insert(id);
}

// Timer ids form one space shared by all handlers: setting an id that is already set replaces its
// entry and restarts its period from now.
void PlayerWorker::SetTimer(IAsyncHandler* handler, int id, int period_ms) {
  ScopedLock lock(timer_lock_);
  DWORD now = timeGetTime();
  TimerEntry entry;
  entry.id = id;
  entry.period = period_ms;
  entry.set = now;
  entry.lastFired = now;
  entry.handler = handler;
  timers_[id] = entry;
}

void PlayerWorker::KillTimer(int id) {
  ScopedLock lock(timer_lock_);
  timers_.erase(id);
}

void PlayerWorker::RemoveHandler(IAsyncHandler* handler) {
  {
    ScopedLock lock(call_lock_);
    for (auto it = calls_.begin(); it != calls_.end();) {
      if (it->second.handler == handler) {
        delayed_ids_.erase(it->first);
        it = calls_.erase(it);
      } else {
        ++it;
      }
    }
  }
  ScopedLock lock(timer_lock_);
  for (auto it = timers_.begin(); it != timers_.end();) {
    it = it->second.handler == handler ? timers_.erase(it) : std::next(it);
  }
}

unsigned __stdcall PlayerWorker::ThreadProc(void* self) {
  // The C runtime keeps rand()'s state per thread: unseeded, every session would draw the
  // same "random" delays.
  srand(static_cast<unsigned>(timeGetTime()) ^ GetCurrentThreadId());
  static_cast<PlayerWorker*>(self)->Loop();
  return 0;
}

bool PlayerWorker::FireTimers() {
  std::vector<TimerEntry> due;
  {
    ScopedLock lock(timer_lock_);
    DWORD now = timeGetTime();
    for (auto& [id, entry] : timers_) {
      // The unsigned difference, read as signed, survives the wrap of timeGetTime: with lastFired
      // 0xFFFFFF00 and now 0x100, the difference is 512. A timer fires only once strictly more
      // than period ms have passed.
      if (static_cast<int32_t>(now - entry.lastFired) > entry.period) {
        // The next period counts from this turn rather than from the due time, so late turns shift
        // the schedule and missed periods are not made up.
        entry.lastFired = now;
        due.push_back(entry);
      }
    }
  }
  for (const TimerEntry& entry : due) {
    // An earlier handler of this turn may have killed this timer or destroyed its handler.
    bool still_set;
    {
      ScopedLock lock(timer_lock_);
      auto it = timers_.find(entry.id);
      still_set = it != timers_.end() && it->second.handler == entry.handler;
    }
    if (still_set) entry.handler->OnTimer(entry.id);
  }
  // True whenever any timer was due, even one that was skipped, so the loop does not sleep.
  return !due.empty();
}

bool PlayerWorker::FireDelayedCall() {
  int id = 0;
  {
    ScopedLock lock(call_lock_);
    DWORD now = timeGetTime();
    // At most one delayed call runs per turn: the first due one, in ascending id order.
    for (int call_id : delayed_ids_) {
      // Every id in delayed_ids_ has its entry in calls_, because RemoveHandler and RunAsync each
      // erase both together.
      const AsyncEntry& entry = calls_[call_id];
      // A delay of 50 posted at time t fires on the first turn at t+51 or later.
      if (entry.delay <= 0 || static_cast<int32_t>(now - entry.posted) > entry.delay) {
        id = call_id;
        break;
      }
    }
  }
  if (id == 0) return false;
  // RunAsync looks the id up again under the lock, because RemoveHandler may have dropped it
  // since. Delayed calls carry no parameter.
  RunAsync(id, nullptr);
  return true;
}

void PlayerWorker::RunAsync(int callId, IAsync_CallbackParam* param) {
  AsyncEntry entry;
  {
    ScopedLock lock(call_lock_);
    auto it = calls_.find(callId);
    if (it == calls_.end()) return;
    entry = it->second;
    calls_.erase(it);
    delayed_ids_.erase(callId);
  }
  // The handler is called with no lock held, so it may post further calls.
  entry.handler->OnAsync(callId, entry.code, param);
}

bool PlayerWorker::RunOneCommand() {
  std::unique_ptr<WorkerCommand> command;
  {
    ScopedLock lock(command_lock_);
    if (commands_.empty()) return false;
    command = std::move(commands_.front());
    commands_.pop_front();
  }
  switch (command->kind) {
    case WorkerCommand::kPlay: DoPlay(command->text); break;
    case WorkerCommand::kStop: DoStop(); break;
    case WorkerCommand::kSetVolume: DoSetVolume(command->volume); break;
    case WorkerCommand::kSetVbr: DoSetVbr(command->text); break;
    case WorkerCommand::kRefresh: DoRefresh(); break;
    case WorkerCommand::kAsync: RunAsync(command->callId, command->param.get()); break;
    // The count is checked at the top of the next turn, so every timer and call of this turn has
    // already run.
    case WorkerCommand::kQuit: InterlockedDecrement(&running_); break;
    default: break;
  }
  // The command goes here, and the call's parameter with it, whether or not a handler ran.
  return true;
}

void PlayerWorker::Loop() {
  while (InterlockedCompareExchange(&running_, 0, 0) > 0) {
    bool busy = FireTimers();
    // The call is written before `|| busy` so that it runs on every turn; with the operands the
    // other way round, short-circuiting would skip it whenever a timer fired.
    busy = FireDelayedCall() || busy;
    busy = RunOneCommand() || busy;
    // The loop sleeps only after a turn in which nothing ran, so a backlog drains without pauses.
    if (!busy) Sleep(idle_sleep_ms_);
  }
  // Only extra Quit commands can end the loop under a live session; it is still closed here,
  // on its own thread, so no decoder callback outlives the process's shutdown.
  if (session_ != nullptr) DoStop();
}

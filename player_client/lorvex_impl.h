// The player object the game gets from CreateLorvex. Its operations only queue WorkItems;
// one worker thread per object does everything else: it starts and steers player sessions,
// keeps the initial state for the next player, picks out the notes of the current player and
// makes every listener call.
//
// Lifetime: a reference count held by the game (1 at construction) and by each session the
// object created. The count is changed only on the worker thread: the game's Release arrives
// there as a Release item, and the worker counts each session it makes and deletes. When it
// reaches 0 the worker calls OnPlayerReleased and frees the object.
#pragma once

#include <windows.h>

#include <deque>
#include <map>
#include <memory>
#include <string>

#include "base/lock.h"
#include "base/scoped_handle.h"
#include "lorvex.h"
#include "session_name.h"
#include "session_owner.h"
#include "work_item.h"

class LorvexIPC;

class LorvexImpl : public KALMORA_VX::Lorvex {
 public:
  // The object with its worker thread running, or NULL when either cannot be made.
  static LorvexImpl* Create(PlayerListener* listener);

  void PlayLive(int file, const char* json) override;
  void PlayVideo(const char* url) override;
  void PlayLiveUrl(const char* playurl, const char* src, const char* kel, const char* uid,
                   const char* sid, const char* vbrname, const char* statLogExtraInfo,
                   const char* platform, int client_type) override;
  void Stop() override;
  void Release() override;
  void Invoke(const char* cmd, const char* data) override;
  // The rest go through Invoke by virtual call, so an implementation that replaces Invoke
  // sees them too.
  void SetVolume(float value) override;
  void Seek(float value) override;
  void Pause() override;
  void Resume() override;
  void SetVbr(const char* name) override;
  void Refresh() override;
  void SetLoopCount(int count) override;

  // Any thread. Takes ownership of the item.
  void PushWorkItem(std::unique_ptr<WorkItem> item);
  void QueueStart(const std::string& video_info);
  // Only the worker thread deletes the object, when its count has reached 0. Virtual, in
  // slots after the game's 13, for a derived implementation.
  virtual ~LorvexImpl();

  int Id() const { return id_; }

 protected:
  // Without its worker: Create starts it.
  explicit LorvexImpl(PlayerListener* listener);

 private:
  LorvexImpl(const LorvexImpl&) = delete;
  LorvexImpl& operator=(const LorvexImpl&) = delete;

  void PushSimple(WorkType type);
  static DWORD WINAPI WorkerThreadProc(void* param);
  void ClientWorkerLoop();
  std::unique_ptr<WorkItem> PopWorkItem();
  void HandleWorkItem(WorkItem& item);
  void StartSession(const WorkItem& item);
  void StopCurrent();
  void EndSession(int session_id);
  void ForgetCurrent();
  bool IsCurrent(int session_id) const;
  LorvexIPC* Find(int session_id) const;
  void WatchPlayerStarts();

  // What the object's sessions reach it through. A member rather than a second base, so the
  // object's table stays exactly the game's.
  class SessionLink final : public SessionOwner {
   public:
    explicit SessionLink(LorvexImpl& owner) : owner_(owner) {}
    void PushWorkItem(std::unique_ptr<WorkItem> item) override {
      owner_.PushWorkItem(std::move(item));
    }

   private:
    LorvexImpl& owner_;
  };

  int ref_count_ = 1;  // worker thread only, after construction
  const int id_;
  PlayerListener* listener_;
  // Guards queue_: the game's threads and the sessions' IPC threads push, the worker pops.
  CriticalSection lock_;
  std::deque<std::unique_ptr<WorkItem>> queue_;
  // Set on every push: the worker sleeps on it instead of a bare 10 ms sleep, so a burst of
  // frames is not held up by a poll already in progress.
  kit::ScopedHandle wake_;

  // Worker thread only.
  int current_id_ = 0;  // 0: no current session
  std::string init_status_ = "{}";
  // Every session made and not yet ended, by id; each holds one count of ref_count_.
  std::map<int, std::unique_ptr<LorvexIPC>> sessions_;
  SessionNamer namer_;
  DWORD last_watch_tick_ = 0;
  HMODULE module_ = nullptr;  // the library, held by the worker thread
  SessionLink session_link_{*this};
};

// The library's side of one player process: the server end of the session's two pipes, the
// start of the player program, the commands waiting for the player to connect, the notes
// the player sends back and the reader of the player's frame memory.
//
// Threads: the owner's worker constructs, launches, sends, copies frames and deletes; the
// IPC thread runs OnConnected, OnInvoke and OnDisconnected. The frame fields are shared
// with the player process and guarded by its FrameLock event alone.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/lock.h"
#include "base/scoped_handle.h"
#include "frame/frame_block.h"
#include "frame/frame_layout.h"
#include "ipc/ipc_service.h"
#include "session_owner.h"

class PlayerListener;

class LorvexIPC : public IPCService {
 public:
  // Worker thread. Creates both pipes now, so the player finds them when it starts. The
  // owner outlives the session (it deletes it).
  LorvexIPC(const std::wstring& name, SessionOwner* owner, const std::string& video_info,
            const std::string& init_status, const std::wstring& program);
  ~LorvexIPC() override;

  int OnInvoke(int cmd, std::vector<IPCParam>& params, IPCParam* reply) override;
  void OnDisconnected() override;
  void OnConnected() override;

  // Worker thread: starts the IPC thread and the player program. A session whose pipes or
  // program cannot be started still ends through its Disconnected item.
  void Launch();
  // Worker thread: sends the command now if the player is connected, else keeps it for the
  // connection, in order.
  void SendOrQueue(const std::string& command, const std::string& data);
  // Worker thread: copies the current frame out of the block and hands it to the listener.
  void DeliverFrame(PlayerListener* listener);
  // Worker thread, polled: a player that ended without ever opening its pipes can no longer
  // connect, so the session is ended instead of waiting for it forever.
  void WatchPlayerStart();
  // Worker thread, as it takes the session's Frame item: the next frame note queues a new
  // one. Taken before the copy, so a frame written during the copy is not lost.
  void TakeFrameNote() { frame_note_queued_ = false; }
  // Worker thread, polled: true once when the IPC thread ended but could not queue the
  // Disconnected item (memory ran out); the worker then ends the session itself.
  bool TakeUnqueuedEnd() { return end_unqueued_.exchange(false); }

  int SessionId() const { return session_id_; }
  const std::wstring& Name() const { return name_; }

 private:
  void SendNow(const std::string& command, const std::string& data);
  void QueueFrameNote();
  void OpenFrameMemory(const std::wstring& name);
  void MapFrameMemory(const std::wstring& name);
  void CloseFrameMemory(DWORD wait_ms);
  void ReleaseFrameMemory();
  bool IsConnected();

  int session_id_;
  SessionOwner* owner_;
  std::wstring name_;
  std::wstring program_;
  std::string video_info_;
  std::string init_status_;

  CriticalSection session_lock_;  // guards connected_, pending_ and unopened_block_
  bool connected_ = false;
  std::deque<std::pair<std::string, std::string>> pending_;
  // A block announced while the player held the FrameLock past the wait for it (its first
  // frame slow to copy): the next frame, which the worker copies holding the lock, opens it.
  std::wstring unopened_block_;

  // The block is guarded by its FrameLock (the lock itself is set once, by the IPC thread,
  // before any Frame item), and so is the copy.
  FrameBlock frame_block_;
  std::unique_ptr<unsigned char[]> copy_;
  int copy_dim1_ = 0;
  int copy_dim2_ = 0;

  // Only the newest frame note waits for the worker: one Frame item per session is in the
  // queue at a time, so a game slower than the frame rate never has Stop or a command wait
  // behind a backlog of frames. Set by the IPC thread, cleared by the worker.
  std::atomic<bool> frame_note_queued_{false};
  std::atomic<unsigned> frame_notes_merged_{0};  // notes that found one already queued
  std::atomic<bool> end_unqueued_{false};

  // The player process until it has connected; see WatchPlayerStart.
  kit::ScopedHandle process_;
  DWORD exit_seen_tick_ = 0;
  bool exit_seen_ = false;
  bool end_requested_ = false;
};

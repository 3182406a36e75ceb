// One process's side of a frame block: the FrameLock event, the FrameMemory mapping and its
// whole view. The player's writer makes them, the client library's session opens the
// player's; both take the lock around every access to the block and close through here.
#pragma once

#include <windows.h>

#include <string>

#include "base/scoped_handle.h"

class FrameBlock {
 public:
  FrameBlock() = default;
  // Unmaps and closes; the lock is not taken (the owner decides whether it may wait).
  ~FrameBlock() { CloseBlock(); }
  FrameBlock(const FrameBlock&) = delete;
  FrameBlock& operator=(const FrameBlock&) = delete;

  // Makes the named auto-reset FrameLock, signalled, or opens it when the other side made it
  // (the call is the same). False when it cannot be had; an empty name makes an unnamed one.
  bool OpenLock(const std::wstring& name);
  bool HasLock() const { return lock_.IsValid(); }
  // Takes the lock within wait_ms; true when taken. Release gives it back.
  bool Acquire(DWORD wait_ms);
  void Release();
  void CloseLock() { lock_.Close(); }

  // Writer, with the lock held: a new block under name, header {10000, 0, 0}. False (nothing
  // kept) when it cannot be made, or when a block of that name exists already: one made by
  // someone else may be smaller than ours, and a frame copied into it would run past its end.
  bool CreateBlock(const std::wstring& name);
  // Reader, with the lock held: the player's block under name, mapped whole. False (nothing
  // kept) when it cannot be opened or mapped.
  bool OpenBlock(const std::wstring& name);
  void CloseBlock();
  bool HasBlock() const { return view_ != nullptr; }
  unsigned char* View() const { return view_; }

 private:
  bool MapWhole(HANDLE mapping);

  kit::ScopedHandle lock_;
  kit::ScopedHandle mapping_;
  unsigned char* view_ = nullptr;
};

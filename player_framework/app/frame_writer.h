// The player's side of the frame block: the named FrameLock event (made with the writer), the
// FrameMemory block (made on the first frame that takes the lock) and the writing of each
// frame. The writer owns both and tells the library about them through the note callback it
// is given, so it knows nothing of the process shell that uses it (PlayerApp).
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "frame/frame_block.h"
#include "ipc/ipc_param.h"

class FrameWriter {
 public:
  // Sends one note to the library; the result is not looked at. Called from the thread that
  // writes the frame or closes the block.
  using NoteSender = std::function<void(const IPCParam* params, size_t count)>;

  // Makes the FrameLock, auto-reset and signalled (the first wait by either side takes it),
  // named after the process and the time.
  explicit FrameWriter(NoteSender send_note);
  // Closes what Close left (the library kept the lock): the library copies from its own
  // view, which stays valid without ours.
  ~FrameWriter() = default;
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Any thread. Writes one frame of dim1 x dim2 pixels of 4 bytes into FrameMemory (made on
  // the first frame, announced with NOTE_FRAME_MEMORY) and sends NOTE_NEW_FRAME. Waits at
  // most kFrameLockWaitMs for the library to finish reading the previous frame, then skips
  // this one (the note still goes). A frame that does not fit the block is skipped the same
  // way; dimensions of 0 or less send nothing.
  void WriteFrame(int dim1, int dim2, const void* pixels);
  // At exit: when the library gives the lock back within kFrameLockAtExitMs, closes the block
  // and sends NOTE_FRAME_MEMORY_CLOSED; then closes the lock.
  void Close();

  // The FrameLock's name, which the library gets in NOTE_FRAME_EVENT.
  const std::wstring& EventName() const { return event_name_; }

 private:
  // With the FrameLock held.
  void CreateFrameMemory();
  void DestroyFrameMemory();

  NoteSender send_note_;
  std::wstring event_name_;
  FrameBlock block_;
};

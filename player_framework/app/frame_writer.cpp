#include "app/frame_writer.h"

#include <cstring>
#include <ctime>
#include <utility>

#include "base/wait_bounds.h"
#include "frame/frame_layout.h"

FrameWriter::FrameWriter(NoteSender send_note)
    : send_note_(std::move(send_note)),
      event_name_(::FrameEventName(::GetCurrentProcessId(),
                                   static_cast<uint32_t>(std::time(nullptr)))) {
  block_.OpenLock(event_name_);
}

void FrameWriter::WriteFrame(int dim1, int dim2, const void* pixels) {
  if (dim1 <= 0 || dim2 <= 0) return;
  // The library holds the lock while it copies the previous frame; a decoder thread must not
  // stall behind it, so after 20 ms this frame is dropped.
  if (block_.Acquire(kFrameLockWaitMs)) {
    if (!block_.HasBlock()) CreateFrameMemory();
    const uint32_t bytes = FramePixelBytes(dim1, dim2);
    if (block_.HasBlock() && bytes != 0 && pixels != nullptr) {
      unsigned char* view = block_.View();
      const FrameHeader header = {kFrameHeaderTag, dim1, dim2};
      std::memcpy(view, &header, sizeof header);
      std::memcpy(view + kFramePixelOffset, pixels, bytes);
    }
    block_.Release();
  }
  // Sent for skipped frames too: the library then copies whatever the block holds.
  const IPCParam note = IPCParam::Int32(NOTE_NEW_FRAME);
  send_note_(&note, 1);
}

void FrameWriter::Close() {
  // The library may be mid-copy; a short wait keeps the block from vanishing under it.
  if (block_.Acquire(kFrameLockAtExitMs)) {
    DestroyFrameMemory();
    block_.Release();
  }
  block_.CloseLock();
}

void FrameWriter::CreateFrameMemory() {
  const std::wstring name =
      ::FrameMemoryName(::GetCurrentProcessId(), static_cast<uint32_t>(std::time(nullptr)));
  // A name taken already is refused (see CreateBlock); the next frame tries again under a
  // new name.
  if (!block_.CreateBlock(name)) return;
  IPCParam note[4] = {IPCParam::Int32(NOTE_FRAME_MEMORY), IPCParam::FromWString(name.c_str()),
                      IPCParam::Int32(0), IPCParam::Int32(0)};
  send_note_(note, 4);
}

void FrameWriter::DestroyFrameMemory() {
  block_.CloseBlock();
  const IPCParam note = IPCParam::Int32(NOTE_FRAME_MEMORY_CLOSED);
  send_note_(&note, 1);
}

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
  lock_.Reset(::CreateEventW(nullptr, FALSE, TRUE, event_name_.c_str()));
}

void FrameWriter::WriteFrame(int dim1, int dim2, const void* pixels) {
  if (dim1 <= 0 || dim2 <= 0) return;
  // The library holds the lock while it copies the previous frame; a decoder thread must not
  // stall behind it, so after 20 ms this frame is dropped.
  if (lock_ && ::WaitForSingleObject(lock_.Get(), kFrameLockWaitMs) == WAIT_OBJECT_0) {
    if (!mapping_) CreateFrameMemory();
    const uint32_t bytes = FramePixelBytes(dim1, dim2);
    if (view_ != nullptr && bytes != 0 && pixels != nullptr) {
      auto* block = static_cast<unsigned char*>(view_);
      const FrameHeader header = {kFrameHeaderTag, dim1, dim2};
      std::memcpy(block, &header, sizeof header);
      std::memcpy(block + kFramePixelOffset, pixels, bytes);
    }
    ::SetEvent(lock_.Get());
  }
  // Sent for skipped frames too: the library then copies whatever the block holds.
  const IPCParam note = IPCParam::Int32(NOTE_NEW_FRAME);
  send_note_(&note, 1);
}

void FrameWriter::Close() {
  // The library may be mid-copy; a short wait keeps the block from vanishing under it.
  if (lock_ && ::WaitForSingleObject(lock_.Get(), kFrameLockAtExitMs) == WAIT_OBJECT_0) {
    DestroyFrameMemory();
    ::SetEvent(lock_.Get());
  }
  lock_.Close();
}

void FrameWriter::CreateFrameMemory() {
  const std::wstring name =
      ::FrameMemoryName(::GetCurrentProcessId(), static_cast<uint32_t>(std::time(nullptr)));
  HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        kFrameMemorySize, name.c_str());
  if (mapping == nullptr) return;
  // A block of that name made by someone else may be smaller than ours, and a frame copied
  // into it would run past its end. Only a block this process made is used; the next frame
  // tries again under a new name.
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mapping);
    return;
  }
  void* view = ::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (view == nullptr) {
    ::CloseHandle(mapping);
    return;
  }
  const FrameHeader header = {kFrameHeaderTag, 0, 0};
  std::memcpy(view, &header, sizeof header);
  mapping_.Reset(mapping);
  view_ = view;
  IPCParam note[4] = {IPCParam::Int32(NOTE_FRAME_MEMORY), IPCParam::FromWString(name.c_str()),
                      IPCParam::Int32(0), IPCParam::Int32(0)};
  send_note_(note, 4);
}

void FrameWriter::DestroyFrameMemory() {
  if (view_ != nullptr) {
    ::UnmapViewOfFile(view_);
    view_ = nullptr;
  }
  mapping_.Close();
  const IPCParam note = IPCParam::Int32(NOTE_FRAME_MEMORY_CLOSED);
  send_note_(&note, 1);
}

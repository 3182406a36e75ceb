#include <cstring>
#include <ctime>

#include "app/player_app.h"
#include "frame/frame_layout.h"

namespace {

constexpr DWORD kFrameLockWaitMs = 20;

}  // namespace

void PlayerApp::WriteFrame(int dim1, int dim2, const void* pixels) {
  if (dim1 <= 0 || dim2 <= 0) return;
  // The library holds the lock while it copies the previous frame; a decoder thread must not
  // stall behind it, so after 20 ms this frame is dropped.
  if (frame_lock_ && ::WaitForSingleObject(frame_lock_.Get(), kFrameLockWaitMs) == WAIT_OBJECT_0) {
    if (!frame_mapping_) CreateFrameMemory();
    const uint32_t bytes = FramePixelBytes(dim1, dim2);
    if (frame_view_ != nullptr && bytes != 0 && pixels != nullptr) {
      auto* block = static_cast<unsigned char*>(frame_view_);
      const FrameHeader header = {kFrameHeaderTag, dim1, dim2};
      std::memcpy(block, &header, sizeof header);
      std::memcpy(block + kFramePixelOffset, pixels, bytes);
    }
    ::SetEvent(frame_lock_.Get());
  }
  // Sent for skipped frames too: the library then copies whatever the block holds.
  const IPCParam note = IPCParam::Int32(NOTE_NEW_FRAME);
  SendNote(&note, 1);
}

void PlayerApp::CreateFrameMemory() {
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
  frame_mapping_.Reset(mapping);
  frame_view_ = view;
  IPCParam note[4] = {IPCParam::Int32(NOTE_FRAME_MEMORY), IPCParam::FromWString(name.c_str()),
                      IPCParam::Int32(0), IPCParam::Int32(0)};
  SendNote(note, 4);
}

void PlayerApp::DestroyFrameMemory() {
  if (frame_view_ != nullptr) {
    ::UnmapViewOfFile(frame_view_);
    frame_view_ = nullptr;
  }
  frame_mapping_.Close();
  const IPCParam note = IPCParam::Int32(NOTE_FRAME_MEMORY_CLOSED);
  SendNote(&note, 1);
}

void PlayerApp::NotifyStreamFailed() {
  IPCParam note[2] = {IPCParam::Int32(NOTE_STATUS), IPCParam::Int32(-1)};
  SendNote(note, 2);
}

void PlayerApp::NotifyEvent(const char* text) {
  IPCParam note[2] = {IPCParam::Int32(NOTE_EVENT_JSON), IPCParam::String(text != nullptr ? text : "")};
  SendNote(note, 2);
}

/*
 * Keeps one process's handles for a frame block: an auto-reset event used as a lock, and a named
 * page-file mapping of kFrameMemorySize bytes. CreateBlock and OpenBlock first drop any current
 * block, then hand the new mapping to MapWhole, which alone stores the handle and the view. On
 * failure no block is kept.
 */
#include "frame/frame_block.h"

#include <cstring>

#include "frame/frame_layout.h"

bool FrameBlock::OpenLock(const std::wstring& name) {
  // Auto-reset and initially signalled, so the first Acquire takes the lock at once, and each
  // SetEvent lets one waiter through.
  lock_.Reset(::CreateEventW(nullptr, FALSE, TRUE, name.empty() ? nullptr : name.c_str()));
  return lock_.IsValid();
}

bool FrameBlock::Acquire(DWORD wait_ms) {
  return lock_ && ::WaitForSingleObject(lock_.Get(), wait_ms) == WAIT_OBJECT_0;
}

void FrameBlock::Release() {
  if (lock_) ::SetEvent(lock_.Get());
}

bool FrameBlock::CreateBlock(const std::wstring& name) {
  CloseBlock();
  HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        kFrameMemorySize, name.c_str());
  if (mapping == nullptr) return false;
  // When the name is taken, CreateFileMappingW returns a handle to the existing mapping and sets
  // ERROR_ALREADY_EXISTS; that handle is closed here, so nothing is kept.
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mapping);
    return false;
  }
  if (!MapWhole(mapping)) return false;
  const FrameHeader header = {kFrameHeaderTag, 0, 0};
  std::memcpy(view_, &header, sizeof header);
  return true;
}

bool FrameBlock::OpenBlock(const std::wstring& name) {
  CloseBlock();
  HANDLE mapping = ::OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
  return mapping != nullptr && MapWhole(mapping);
}

// Takes the mapping handle: kept with its view, or closed when the view cannot be made.
bool FrameBlock::MapWhole(HANDLE mapping) {
  void* view = ::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kFrameMemorySize);
  if (view == nullptr) {
    ::CloseHandle(mapping);
    return false;
  }
  mapping_.Reset(mapping);
  view_ = static_cast<unsigned char*>(view);
  return true;
}

void FrameBlock::CloseBlock() {
  if (view_ != nullptr) {
    ::UnmapViewOfFile(view_);
    view_ = nullptr;
  }
  mapping_.Close();
}

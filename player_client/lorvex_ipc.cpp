#include "lorvex_ipc.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/base64.h"
#include "instance_counter.h"
#include "library_folder.h"
#include "lorvex.h"

namespace {

// The FrameLock waits: a frame copy gives up quickly (the player's writer waits at most
// 20 ms and the next frame is on its way); opening may wait for a frame being written.
constexpr DWORD kFrameWaitMs = 10;
constexpr DWORD kOpenWaitMs = 1000;
constexpr DWORD kCloseWaitMs = 200;
// The IPC thread polls for the connection every 100 ms: a player that opened its pipes
// before it ended is seen connected well within this time after its end.
constexpr DWORD kExitGraceMs = 1000;
// Leaving the IPC thread after OnDisconnected takes no time; past this wait, a starved
// thread is reported in the debugger output before the destructor goes on waiting.
constexpr DWORD kThreadEndWaitMs = 5000;

}  // namespace

LorvexIPC::LorvexIPC(const std::wstring& name, SessionOwner* owner, const std::string& video_info,
                     const std::string& init_status, const std::wstring& program)
    : IPCService(name, CreateServerPipes),
      session_id_(NextInstanceId()),
      owner_(owner),
      name_(name),
      program_(program),
      video_info_(video_info),
      init_status_(init_status) {
  // Last, so nothing above can fail after the hold was taken.
  owner_->HoldForSession();
}

LorvexIPC::~LorvexIPC() {
  // The IPC thread has reported its end by now; make sure it has also left the library's
  // code before the session, its pipes or its owner reference go away. It is past its last
  // callback and blocks on nothing, so waiting for it cannot hang; a late one is only
  // starved of time, and freeing under it would run it on freed memory.
  if (!StopThread(kThreadEndWaitMs)) {
    ::OutputDebugStringA("Lorvex: session IPC thread late at the session's end; waiting\n");
    ClosePipes();
    WaitThread(INFINITE);
  }
  if (frame_lock_ != nullptr) {
    const bool locked = ::WaitForSingleObject(frame_lock_, kCloseWaitMs) == WAIT_OBJECT_0;
    // A player that died while writing a frame never gives the lock back. The player is gone
    // or going and only this session reads its own view and copy, so release them anyway
    // rather than keep 32 MiB mapped for the rest of the game.
    ReleaseFrameMemory();
    if (locked) ::SetEvent(frame_lock_);
    ::CloseHandle(frame_lock_);
    frame_lock_ = nullptr;
  }
  pending_.clear();
  owner_->ReleaseForSession();
}

void LorvexIPC::Launch() {
  if (Start() != 0) {
    // No IPC thread exists to report the end: report it here so the session is deleted.
    OnDisconnected();
    return;
  }
  wchar_t head[1024];
  std::swprintf(head, 1024, L"/ipc %ls /pid %d /videoinfo ", name_.c_str(),
                static_cast<int>(::GetCurrentProcessId()));
  std::wstring command_line = head;
  command_line += Base64EncodeW(video_info_);
  command_line += L" /initstatus ";
  command_line += Base64EncodeW(init_status_);

  // Without the library's own folder the path would fall back to the current drive's root.
  const std::wstring& folder = LibraryFolder();
  bool started = false;
  if (!folder.empty()) {
    const std::wstring path = folder + L"\\" + program_;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::vector<wchar_t> writable(command_line.begin(), command_line.end());
    writable.push_back(L'\0');
    if (::CreateProcessW(path.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr,
                         nullptr, &si, &pi)) {
      ::CloseHandle(pi.hThread);
      // Kept only until the player connects: see WatchPlayerStart.
      process_.Reset(pi.hProcess);
      started = true;
    }
  }
  if (!started) {
    // The IPC thread leaves its wait for the connection and reports the end.
    ScopedLock guard(session_lock_);
    end_requested_ = true;
    RequestStop();
  }
}

bool LorvexIPC::IsConnected() {
  ScopedLock guard(session_lock_);
  return connected_;
}

void LorvexIPC::WatchPlayerStart() {
  if (!process_ || end_requested_) return;
  if (IsConnected()) {
    process_.Close();
    return;
  }
  if (::WaitForSingleObject(process_.Get(), 0) != WAIT_OBJECT_0) return;
  const DWORD now = ::GetTickCount();
  if (!exit_seen_) {
    exit_seen_ = true;
    exit_seen_tick_ = now;
    return;
  }
  if (now - exit_seen_tick_ < kExitGraceMs) return;
  // Decided under the session lock, so the connection either came first (and the session
  // runs its normal course) or never comes.
  ScopedLock guard(session_lock_);
  process_.Close();
  if (connected_) return;
  end_requested_ = true;
  RequestStop();
}

void LorvexIPC::SendNow(const std::string& command, const std::string& data) {
  const IPCParam params[3] = {IPCParam::Int32(NOTE_INVOKE), IPCParam::String(command),
                              IPCParam::String(data)};
  // A failed send means the player is gone; its end arrives through OnDisconnected.
  Send(params, 3);
}

void LorvexIPC::SendOrQueue(const std::string& command, const std::string& data) {
  ScopedLock guard(session_lock_);
  if (connected_) {
    SendNow(command, data);
  } else {
    pending_.emplace_back(command, data);
  }
}

void LorvexIPC::OnConnected() {
  ScopedLock guard(session_lock_);
  connected_ = true;
  for (const auto& command : pending_) SendNow(command.first, command.second);
  pending_.clear();
}

void LorvexIPC::OnDisconnected() {
  auto item = std::make_unique<WorkItem>();
  item->type = WORK_DISCONNECTED;
  item->session = this;
  owner_->PushWorkItem(std::move(item));
}

int LorvexIPC::OnInvoke(int, std::vector<IPCParam>& params, IPCParam*) {
  if (params.empty() || params[0].Type() != IPC_PARAM_INT32) return 0;
  try {
    std::unique_ptr<WorkItem> item;
    switch (params[0].AsInt32()) {
      case NOTE_FRAME_EVENT:
        // Set once: the worker may be copying a frame under the first event, so a repeated
        // note must not swap the handle under it.
        if (params.size() >= 2 && frame_lock_ == nullptr) {
          const std::wstring name = ParamWString(params, 1);
          frame_lock_ = ::CreateEventW(nullptr, FALSE, TRUE, name.empty() ? nullptr : name.c_str());
        }
        break;
      case NOTE_FRAME_MEMORY:
        if (params.size() >= 4) OpenFrameMemory(ParamWString(params, 1));
        break;
      case NOTE_FRAME_MEMORY_CLOSED:
        CloseFrameMemory(kCloseWaitMs);
        break;
      case NOTE_NEW_FRAME:
        item = std::make_unique<WorkItem>();
        item->type = WORK_FRAME;
        break;
      case NOTE_STATUS:
        if (params.size() >= 2) {
          item = std::make_unique<WorkItem>();
          item->type = WORK_STATUS;
          item->value = ParamInt32(params, 1);
        }
        break;
      case NOTE_EVENT_JSON:
        if (params.size() >= 2) {
          item = std::make_unique<WorkItem>();
          item->type = WORK_NOTE;
          item->a = ParamString(params, 1);
        }
        break;
      default:
        break;
    }
    if (item) {
      item->session = this;
      owner_->PushWorkItem(std::move(item));
    }
  } catch (const std::bad_alloc&) {
    // Out of memory: this one note is lost; the session carries on.
  }
  return 0;
}

void LorvexIPC::OpenFrameMemory(const std::wstring& name) {
  if (frame_lock_ == nullptr) return;
  // The player announces the block while it holds the lock for its first frame; on a slow or
  // loaded machine that copy can outlast this wait. The player never repeats the note, so the
  // name is kept and the next frame opens the block rather than the session showing none.
  if (::WaitForSingleObject(frame_lock_, kOpenWaitMs) != WAIT_OBJECT_0) {
    ScopedLock guard(session_lock_);
    unopened_block_ = name;
    return;
  }
  {
    ScopedLock guard(session_lock_);
    unopened_block_.clear();
  }
  MapFrameMemory(name);
  ::SetEvent(frame_lock_);
}

// With the FrameLock held.
void LorvexIPC::MapFrameMemory(const std::wstring& name) {
  if (frame_mapping_ == nullptr) {
    frame_mapping_ = ::OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
  }
  if (frame_mapping_ != nullptr && frame_view_ == nullptr) {
    frame_view_ = ::MapViewOfFile(frame_mapping_, FILE_MAP_ALL_ACCESS, 0, 0, kFrameMemorySize);
    if (frame_view_ == nullptr) {
      ::CloseHandle(frame_mapping_);
      frame_mapping_ = nullptr;
    }
  }
}

void LorvexIPC::CloseFrameMemory(DWORD wait_ms) {
  if (frame_lock_ == nullptr) return;
  {
    // A block closed before any frame opened it is never opened.
    ScopedLock guard(session_lock_);
    unopened_block_.clear();
  }
  if (::WaitForSingleObject(frame_lock_, wait_ms) != WAIT_OBJECT_0) return;
  ReleaseFrameMemory();
  ::SetEvent(frame_lock_);
}

void LorvexIPC::ReleaseFrameMemory() {
  copy_.reset();
  copy_dim1_ = copy_dim2_ = 0;
  if (frame_view_ != nullptr) {
    ::UnmapViewOfFile(frame_view_);
    frame_view_ = nullptr;
  }
  if (frame_mapping_ != nullptr) {
    ::CloseHandle(frame_mapping_);
    frame_mapping_ = nullptr;
  }
}

void LorvexIPC::DeliverFrame(PlayerListener* listener) {
  if (frame_lock_ == nullptr) return;
  // Busy: the player is writing; its next note brings the next frame.
  if (::WaitForSingleObject(frame_lock_, kFrameWaitMs) != WAIT_OBJECT_0) return;
  std::wstring late;
  {
    ScopedLock guard(session_lock_);
    late.swap(unopened_block_);
  }
  if (!late.empty()) MapFrameMemory(late);
  if (frame_view_ != nullptr && listener != nullptr) {
    const auto* block = static_cast<const unsigned char*>(frame_view_);
    FrameHeader header;  // the tag word is not examined
    std::memcpy(&header, block, sizeof header);
    const int dim1 = header.Dim1;
    const int dim2 = header.Dim2;
    // Checks each dimension: two negative ones would give a positive size.
    const size_t size = FramePixelBytes(dim1, dim2);
    if (size > 0) {
      if (!copy_ || dim1 != copy_dim1_ || dim2 != copy_dim2_) {
        copy_.reset(new (std::nothrow) unsigned char[size]);
        copy_dim1_ = copy_ ? dim1 : 0;
        copy_dim2_ = copy_ ? dim2 : 0;
      }
      if (copy_) {
        std::memcpy(copy_.get(), block + kFramePixelOffset, size);
        // Still holding the FrameLock: the player cannot overwrite the block meanwhile.
        listener->OnVideoFrame(dim1, dim2, copy_.get());
      }
    }
  }
  ::SetEvent(frame_lock_);
}

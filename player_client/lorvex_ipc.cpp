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
      init_status_(init_status) {}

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
  if (frame_block_.HasLock()) {
    const bool locked = frame_block_.Acquire(kCloseWaitMs);
    // A player that died while writing a frame never gives the lock back. The player is gone
    // or going and only this session reads its own view and copy, so release them anyway
    // rather than keep 32 MiB mapped for the rest of the game.
    ReleaseFrameMemory();
    if (locked) frame_block_.Release();
    frame_block_.CloseLock();
  }
  pending_.clear();
  const unsigned merged = frame_notes_merged_;
  if (merged != 0) {
    char text[96];
    std::snprintf(text, sizeof text, "Lorvex: session %d: %u frame notes merged into later ones\n",
                  session_id_, merged);
    ::OutputDebugStringA(text);
  }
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
  try {
    auto item = std::make_unique<WorkItem>();
    item->type = WORK_DISCONNECTED;
    item->session_id = session_id_;
    owner_->PushWorkItem(std::move(item));
  } catch (const std::bad_alloc&) {
    // The session must still end, or its owner never does: the worker polls for this.
    end_unqueued_ = true;
  }
}

int LorvexIPC::OnInvoke(int, std::vector<IPCParam>& params, IPCParam*) {
  if (params.empty() || params[0].Type() != IPC_PARAM_INT32) return 0;
  try {
    std::unique_ptr<WorkItem> item;
    switch (params[0].AsInt32()) {
      case NOTE_FRAME_EVENT:
        // Set once: the worker may be copying a frame under the first event, so a repeated
        // note must not swap the handle under it.
        if (params.size() >= 2 && !frame_block_.HasLock()) {
          frame_block_.OpenLock(ParamWString(params, 1));
        }
        break;
      case NOTE_FRAME_MEMORY:
        if (params.size() >= 4) OpenFrameMemory(ParamWString(params, 1));
        break;
      case NOTE_FRAME_MEMORY_CLOSED:
        CloseFrameMemory(kCloseWaitMs);
        break;
      case NOTE_NEW_FRAME:
        QueueFrameNote();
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
      item->session_id = session_id_;
      owner_->PushWorkItem(std::move(item));
    }
  } catch (const std::bad_alloc&) {
    // Out of memory: this one note is lost; the session carries on.
  }
  return 0;
}

void LorvexIPC::QueueFrameNote() {
  // The block holds only the newest frame: a second item would copy the same one again.
  if (frame_note_queued_.exchange(true)) {
    ++frame_notes_merged_;
    return;
  }
  try {
    auto item = std::make_unique<WorkItem>();
    item->type = WORK_FRAME;
    item->session_id = session_id_;
    owner_->PushWorkItem(std::move(item));
  } catch (const std::bad_alloc&) {
    frame_note_queued_ = false;  // lost; the next note tries again
  }
}

void LorvexIPC::OpenFrameMemory(const std::wstring& name) {
  if (!frame_block_.HasLock()) return;
  // The player announces the block while it holds the lock for its first frame; on a slow or
  // loaded machine that copy can outlast this wait. The player never repeats the note, so the
  // name is kept and the next frame opens the block rather than the session showing none.
  if (!frame_block_.Acquire(kOpenWaitMs)) {
    ScopedLock guard(session_lock_);
    unopened_block_ = name;
    return;
  }
  {
    ScopedLock guard(session_lock_);
    unopened_block_.clear();
  }
  MapFrameMemory(name);
  frame_block_.Release();
}

// With the FrameLock held.
void LorvexIPC::MapFrameMemory(const std::wstring& name) {
  // A repeated note while the block is mapped changes nothing.
  if (!frame_block_.HasBlock()) frame_block_.OpenBlock(name);
}

void LorvexIPC::CloseFrameMemory(DWORD wait_ms) {
  if (!frame_block_.HasLock()) return;
  {
    // A block closed before any frame opened it is never opened.
    ScopedLock guard(session_lock_);
    unopened_block_.clear();
  }
  if (!frame_block_.Acquire(wait_ms)) return;
  ReleaseFrameMemory();
  frame_block_.Release();
}

void LorvexIPC::ReleaseFrameMemory() {
  copy_.reset();
  copy_dim1_ = copy_dim2_ = 0;
  frame_block_.CloseBlock();
}

void LorvexIPC::DeliverFrame(PlayerListener* listener) {
  // Busy: the player is writing; its next note brings the next frame.
  if (!frame_block_.Acquire(kFrameWaitMs)) return;
  std::wstring late;
  {
    ScopedLock guard(session_lock_);
    late.swap(unopened_block_);
  }
  if (!late.empty()) MapFrameMemory(late);
  if (frame_block_.HasBlock() && listener != nullptr) {
    const unsigned char* block = frame_block_.View();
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
  frame_block_.Release();
}

#include "lorvex_impl.h"

#include <new>
#include <utility>

#include "instance_counter.h"
#include "lorvex_ipc.h"
#include "play_texts.h"

namespace {

constexpr DWORD kIdleWaitMs = 10;
// How often sessions still waiting for their player are looked at while work keeps coming.
constexpr DWORD kWatchEveryMs = 10;

// The operations are called from the game: nothing may be thrown back across the module
// boundary. A failure (out of memory) drops the one operation, as if it had not been made.
template <typename F>
void Guarded(F&& f) {
  try {
    f();
  } catch (...) {
  }
}

}  // namespace

LorvexImpl::LorvexImpl(PlayerListener* listener)
    : id_(NextInstanceId()),
      listener_(listener),
      wake_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      namer_(id_) {}

// Sessions are all ended by now: the count only reaches 0 after the last one.
LorvexImpl::~LorvexImpl() = default;

LorvexImpl* LorvexImpl::Create(PlayerListener* listener) {
  std::unique_ptr<LorvexImpl> object(new (std::nothrow) LorvexImpl(listener));
  if (!object || !object->wake_) return nullptr;
  // The worker keeps the library loaded until its last instruction: a game may unload the
  // library as soon as OnPlayerReleased has returned.
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&WorkerThreadProc), &module)) {
    return nullptr;
  }
  object->module_ = module;
  HANDLE thread = ::CreateThread(nullptr, 0, WorkerThreadProc, object.get(), 0, nullptr);
  if (thread == nullptr) {
    // An object without its worker would never act and never end.
    ::FreeLibrary(module);
    return nullptr;
  }
  ::CloseHandle(thread);
  return object.release();
}

// ---- operations: game threads; each only queues work ----

void LorvexImpl::PushWorkItem(std::unique_ptr<WorkItem> item) {
  {
    ScopedLock guard(lock_);
    queue_.push_back(std::move(item));
  }
  ::SetEvent(wake_.Get());
}

void LorvexImpl::PushSimple(WorkType type) {
  auto item = std::make_unique<WorkItem>();
  item->type = type;
  PushWorkItem(std::move(item));
}

void LorvexImpl::QueueStart(const std::string& video_info) {
  auto item = std::make_unique<WorkItem>();
  item->type = WORK_START;
  item->a = video_info;
  item->program = kLivePlayerProgram;
  PushWorkItem(std::move(item));
}

void LorvexImpl::PlayLive(int file, const char* json) {
  Guarded([&] { QueueStart(BuildPlayLiveRequest(file, json)); });
}

void LorvexImpl::PlayVideo(const char* url) {
  Guarded([&] {
    auto item = std::make_unique<WorkItem>();
    item->type = WORK_START;
    item->a = BuildPlayVideoRequest(url);
    item->program = kVideoPlayerProgram;
    PushWorkItem(std::move(item));
  });
}

void LorvexImpl::PlayLiveUrl(const char* playurl, const char* src, const char* kel,
                             const char* uid, const char* sid, const char* vbrname,
                             const char* statLogExtraInfo, const char* platform,
                             int client_type) {
  Guarded([&] {
    QueueStart(BuildPlayLiveUrlRequest(playurl, src, kel, uid, sid, vbrname, statLogExtraInfo,
                                       platform, client_type));
  });
}

void LorvexImpl::Stop() {
  Guarded([&] { PushSimple(WORK_STOP); });
}

void LorvexImpl::Release() {
  Guarded([&] { PushSimple(WORK_RELEASE); });
}

void LorvexImpl::Invoke(const char* cmd, const char* data) {
  Guarded([&] {
    auto item = std::make_unique<WorkItem>();
    item->type = WORK_INVOKE;
    item->a = TextOrEmpty(cmd);
    item->b = TextOrEmpty(data);
    PushWorkItem(std::move(item));
  });
}

void LorvexImpl::SetVolume(float value) {
  Guarded([&] { Invoke("SetVolume", FormatValueData(value).c_str()); });
}

void LorvexImpl::Seek(float value) {
  Guarded([&] { Invoke("Seek", FormatValueData(value).c_str()); });
}

void LorvexImpl::Pause() { Invoke("Pause", ""); }

void LorvexImpl::Resume() { Invoke("Resume", ""); }

void LorvexImpl::SetVbr(const char* name) {
  Guarded([&] { Invoke("SetVbr", FormatVbrData(name).c_str()); });
}

void LorvexImpl::Refresh() { Invoke("Refresh", ""); }

void LorvexImpl::SetLoopCount(int count) {
  Guarded([&] { Invoke("SetLoopCount", FormatLoopCountData(count).c_str()); });
}

// ---- worker thread ----

DWORD WINAPI LorvexImpl::WorkerThreadProc(void* param) {
  auto* self = static_cast<LorvexImpl*>(param);
  const HMODULE module = self->module_;
  self->ClientWorkerLoop();
  if (self->listener_ != nullptr) self->listener_->OnPlayerReleased();
  self->listener_ = nullptr;
  delete self;  // with any items still queued
  ::FreeLibraryAndExitThread(module, 0);
  return 0;
}

std::unique_ptr<WorkItem> LorvexImpl::PopWorkItem() {
  ScopedLock guard(lock_);
  if (queue_.empty()) return nullptr;
  std::unique_ptr<WorkItem> item = std::move(queue_.front());
  queue_.pop_front();
  return item;
}

void LorvexImpl::ClientWorkerLoop() {
  init_status_ = "{}";
  current_id_ = 0;
  while (ref_count_ > 0) {
    std::unique_ptr<WorkItem> item = PopWorkItem();
    if (!item) {
      WatchPlayerStarts();
      ::WaitForSingleObject(wake_.Get(), kIdleWaitMs);
      continue;
    }
    try {
      HandleWorkItem(*item);
    } catch (...) {
      // Out of memory: this item is dropped; the worker must go on to end the object.
    }
    if (::GetTickCount() - last_watch_tick_ >= kWatchEveryMs) WatchPlayerStarts();
  }
}

void LorvexImpl::WatchPlayerStarts() {
  last_watch_tick_ = ::GetTickCount();
  int unqueued_end = 0;
  for (const auto& entry : sessions_) {
    entry.second->WatchPlayerStart();
    if (entry.second->TakeUnqueuedEnd()) unqueued_end = entry.first;
  }
  // A session whose end could not be queued ends here instead.
  if (unqueued_end != 0) {
    WorkItem end;
    end.type = WORK_DISCONNECTED;
    end.session_id = unqueued_end;
    HandleWorkItem(end);
  }
}

bool LorvexImpl::IsCurrent(int session_id) const {
  // Ids start at 1 and are never reused, so no item matches while no session is current.
  return current_id_ != 0 && session_id == current_id_;
}

LorvexIPC* LorvexImpl::Find(int session_id) const {
  const auto it = sessions_.find(session_id);
  return it != sessions_.end() ? it->second.get() : nullptr;
}

void LorvexImpl::ForgetCurrent() { current_id_ = 0; }

void LorvexImpl::HandleWorkItem(WorkItem& item) {
  switch (item.type) {
    case WORK_START:
      // One player at a time: the game stops the current one first.
      if (current_id_ == 0) StartSession(item);
      break;
    case WORK_STOP:
      StopCurrent();
      break;
    case WORK_INVOKE:
      if (item.a == "SetInitStatus") {
        init_status_ = item.b;
      } else if (LorvexIPC* current = Find(current_id_)) {
        current->SendOrQueue(item.a, item.b);
      }
      break;
    case WORK_RELEASE:
      --ref_count_;
      break;
    case WORK_DISCONNECTED:
      if (IsCurrent(item.session_id)) {
        ForgetCurrent();
        if (listener_ != nullptr) listener_->OnPlayerStatus(-2);
      }
      EndSession(item.session_id);
      break;
    case WORK_NOTE:
      if (IsCurrent(item.session_id) && listener_ != nullptr) {
        listener_->OnPlayerMessage(item.a.c_str());
      }
      break;
    case WORK_STATUS:
      if (IsCurrent(item.session_id)) {
        if (listener_ != nullptr) listener_->OnPlayerStatus(item.value);
        // Through the object's table, as the game's own Stop: queued behind what is waiting.
        static_cast<KALMORA_VX::Lorvex*>(this)->Stop();
      }
      break;
    case WORK_FRAME:
      // The session's Disconnected item comes after its last note, so it still exists.
      if (LorvexIPC* session = Find(item.session_id)) {
        session->TakeFrameNote();
        if (IsCurrent(item.session_id)) session->DeliverFrame(listener_);
      }
      break;
    default:
      break;
  }
}

void LorvexImpl::StartSession(const WorkItem& item) {
  auto session = std::make_unique<LorvexIPC>(namer_.Next(), &session_link_, item.a, init_status_,
                                             item.program);
  LorvexIPC* started = session.get();
  const int id = started->SessionId();
  sessions_.emplace(id, std::move(session));
  ++ref_count_;  // given back when the session ends
  current_id_ = id;
  started->Launch();
}

void LorvexImpl::StopCurrent() {
  LorvexIPC* current = Find(current_id_);
  if (current == nullptr) return;
  current->SendOrQueue("Stop", "");
  ForgetCurrent();
  init_status_ = "{}";
}

void LorvexImpl::EndSession(int session_id) {
  const auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return;
  sessions_.erase(it);  // the session waits for its IPC thread, then closes its pipes
  --ref_count_;
}

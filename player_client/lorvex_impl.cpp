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
  current_ = nullptr;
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
  for (LorvexIPC* session : sessions_) session->WatchPlayerStart();
  // A session whose end could not be queued ends here instead (deleting it edits sessions_).
  for (size_t i = 0; i < sessions_.size(); ++i) {
    if (sessions_[i]->TakeUnqueuedEnd()) {
      WorkItem end;
      end.type = WORK_DISCONNECTED;
      end.session = sessions_[i];
      HandleWorkItem(end);
      break;
    }
  }
}

bool LorvexImpl::IsCurrent(const LorvexIPC* session) const {
  // By id, never by address: a new session may reuse a deleted one's memory.
  return session != nullptr && current_id_ != 0 && session->SessionId() == current_id_;
}

void LorvexImpl::ForgetCurrent() {
  current_ = nullptr;
  current_id_ = 0;
}

void LorvexImpl::HandleWorkItem(WorkItem& item) {
  switch (item.type) {
    case WORK_START:
      // One player at a time: the game stops the current one first.
      if (current_ == nullptr) StartSession(item);
      break;
    case WORK_STOP:
      StopCurrent();
      break;
    case WORK_INVOKE:
      if (item.a == "SetInitStatus") {
        init_status_ = item.b;
      } else if (current_ != nullptr) {
        current_->SendOrQueue(item.a, item.b);
      }
      break;
    case WORK_RELEASE:
      --ref_count_;
      break;
    case WORK_DISCONNECTED:
      if (IsCurrent(item.session)) {
        ForgetCurrent();
        if (listener_ != nullptr) listener_->OnPlayerStatus(-2);
      }
      DeleteSession(item.session);
      break;
    case WORK_NOTE:
      if (IsCurrent(item.session) && listener_ != nullptr) {
        listener_->OnPlayerMessage(item.a.c_str());
      }
      break;
    case WORK_STATUS:
      if (IsCurrent(item.session)) {
        if (listener_ != nullptr) listener_->OnPlayerStatus(item.value);
        // Through the object's table, as the game's own Stop: queued behind what is waiting.
        static_cast<KALMORA_VX::Lorvex*>(this)->Stop();
      }
      break;
    case WORK_FRAME:
      item.session->TakeFrameNote();
      if (IsCurrent(item.session)) item.session->DeliverFrame(listener_);
      break;
    default:
      break;
  }
}

void LorvexImpl::StartSession(const WorkItem& item) {
  sessions_.reserve(sessions_.size() + 1);  // so registering below cannot fail
  auto* session =
      new LorvexIPC(namer_.Next(), &session_link_, item.a, init_status_, item.program);
  sessions_.push_back(session);
  current_ = session;
  current_id_ = session->SessionId();
  session->Launch();
}

void LorvexImpl::StopCurrent() {
  if (current_ == nullptr) return;
  current_->SendOrQueue("Stop", "");
  ForgetCurrent();
  init_status_ = "{}";
}

void LorvexImpl::DeleteSession(LorvexIPC* session) {
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (*it == session) {
      sessions_.erase(it);
      break;
    }
  }
  delete session;  // queues its Release item
}

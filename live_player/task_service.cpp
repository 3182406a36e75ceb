#include "task_service.h"

#include <process.h>

#include <cstdint>
#include <cwchar>

#include "http_get.h"
#include "stall_guard.h"

namespace {

constexpr wchar_t kServiceProperty[] = L"TaskServicePtr";

// A completion in flight: the box holds one reference to its task.
struct TaskBox {
  Task* task;
};

void RunCompletion(WPARAM wp) {
  auto* box = reinterpret_cast<TaskBox*>(wp);
  if (box == nullptr) return;
  box->task->OnDone();
  box->task->Release();
  delete box;
}

CriticalSection& InstanceLock() {
  static CriticalSection lock;
  return lock;
}
TaskService* g_service = nullptr;

}  // namespace

LRESULT CALLBACK TaskServiceWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (GetPropW(hwnd, kServiceProperty) == nullptr || msg != WM_TASK_DONE) {
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  RunCompletion(wp);
  return 0;
}

TaskService::TaskService(DWORD idle_sleep_ms) : idle_sleep_ms_(idle_sleep_ms) {
  wchar_t name[64];
  swprintf(name, 64, L"TASKSERVICECMDWND%08X%08X",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
           static_cast<unsigned>(timeGetTime()));
  class_name_ = name;
  WNDCLASSW wc = {};
  wc.lpfnWndProc = TaskServiceWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = class_name_.c_str();
  RegisterClassW(&wc);
  window_ = CreateWindowExW(0, class_name_.c_str(), class_name_.c_str(), WS_POPUP, 0, 0, 100,
                            100, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  if (window_ != nullptr) SetPropW(window_, kServiceProperty, this);
  thread_.Reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ThreadProc, this, 0, nullptr)));
}

TaskService::~TaskService() {
  InterlockedExchange(&stop_, 1);
  // The running report is cut short by the stop; a thread that still does not end holds
  // something no orderly way out can take, and the process ends instead. Only a test's
  // stall handler returns here, and the thread must still end before its service goes.
  if (thread_ && !JoinBounded(thread_.Get(), GetStallBounds().serviceThreadsMs, "the task thread")) {
    WaitForSingleObject(thread_.Get(), INFINITE);
  }
  thread_.Close();
  if (window_ != nullptr) {
    // Completions already posted would be lost with the window, and their tasks with them:
    // release them here, unrun, as the queue's are below.
    MSG msg;
    while (PeekMessageW(&msg, window_, WM_TASK_DONE, WM_TASK_DONE, PM_REMOVE)) {
      auto* box = reinterpret_cast<TaskBox*>(msg.wParam);
      if (box != nullptr) {
        box->task->Release();
        delete box;
      }
    }
    RemovePropW(window_, kServiceProperty);
    DestroyWindow(window_);
    window_ = nullptr;
  }
  UnregisterClassW(class_name_.c_str(), GetModuleHandleW(nullptr));
  for (Task* task : queue_) task->Release();
  queue_.clear();
}

void TaskService::Post(Task* task) {
  if (task == nullptr) return;
  ScopedLock lock(lock_);
  task->AddRef();
  queue_.push_back(task);
}

unsigned __stdcall TaskService::ThreadProc(void* self) {
  static_cast<TaskService*>(self)->Loop();
  return 0;
}

Task* TaskService::TakeNext() {
  ScopedLock lock(lock_);
  if (queue_.empty()) return nullptr;
  Task* task = queue_.front();
  queue_.pop_front();
  // The run's reference replaces the queue's.
  task->AddRef();
  task->Release();
  return task;
}

void TaskService::Loop() {
  // Reports the session posted before a Stop still go while the worker and the control link
  // end; the one in flight when this service stops is cut short then.
  CutThreadRequestsWhen(&stop_);
  while (InterlockedCompareExchange(&stop_, 0, 0) == 0) {
    Task* task = TakeNext();
    if (task == nullptr) {
      Sleep(idle_sleep_ms_);
      continue;
    }
    task->Run();
    if (window_ != nullptr) {
      task->AddRef();
      auto* box = new TaskBox{task};
      if (!PostMessageW(window_, WM_TASK_DONE, reinterpret_cast<WPARAM>(box), 0)) {
        task->Release();
        delete box;
      }
    } else {
      task->OnDone();
    }
    task->Release();
  }
}

void SetTaskService(TaskService* service) {
  ScopedLock lock(InstanceLock());
  g_service = service;
}

bool PostToTaskService(Task* task) {
  ScopedLock lock(InstanceLock());
  if (g_service == nullptr) return false;
  g_service->Post(task);
  return true;
}

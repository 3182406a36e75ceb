// The task thread: runs Tasks one after another in posting order and hands each completion
// to the main thread through a message-only window made by the constructor (so the
// constructor must run on the thread whose message loop should see the completions).
#pragma once

#include <windows.h>

#include <deque>
#include <string>

#include "base/lock.h"
#include "base/scoped_handle.h"
#include "task.h"

constexpr UINT WM_TASK_DONE = WM_USER + 1001;

class TaskService {
 public:
  // idle_sleep_ms: the pause of the task thread when its queue is empty.
  explicit TaskService(DWORD idle_sleep_ms = 20);
  // Stops the thread after its running task, drops the queued tasks without running them and
  // destroys the window; completions still waiting in the message queue are released unrun.
  ~TaskService();
  TaskService(const TaskService&) = delete;
  TaskService& operator=(const TaskService&) = delete;

  // Appends task and takes the queue's reference; the caller keeps its own.
  void Post(Task* task);
  HWND Window() const { return window_; }

 private:
  static unsigned __stdcall ThreadProc(void* self);
  void Loop();
  Task* TakeNext();

  HWND window_ = nullptr;
  kit::ScopedHandle thread_;
  std::deque<Task*> queue_;
  CriticalSection lock_;
  volatile LONG stop_ = 0;
  std::wstring class_name_;
  DWORD idle_sleep_ms_;
};

LRESULT CALLBACK TaskServiceWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// The process-wide service: LorvexApp::Start installs it, LorvexApp::Stop removes it (and
// destroys it afterwards).
void SetTaskService(TaskService* service);
// Posts to the process-wide service; false, and nothing done, when there is none (a report
// made after the service is gone is dropped).
bool PostToTaskService(Task* task);

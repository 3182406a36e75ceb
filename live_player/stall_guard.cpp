/*
 * Bounds library calls and thread joins that might never return. Each LibraryCallWatch links
 * itself into a shared list for its lifetime. A single watcher thread sleeps until the nearest
 * deadline. When a watched call runs past its bound, the thread traces the stall and ends the
 * process, or calls the test handler instead.
 */
#include "stall_guard.h"

#include <process.h>

#include "trace/fixed_text.h"
#include "trace/trace_log.h"

namespace {

StallNote g_handler = nullptr;
StallNote g_wait_hook = nullptr;

}  // namespace

// The calls being watched and the thread that watches them. Made on first use and never
// freed: the thread may still be waiting while the process ends.
struct CallWatchList {
  CRITICAL_SECTION lock;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  LibraryCallWatch* first = nullptr;

  CallWatchList() {
    ::InitializeCriticalSection(&lock);
    // The handle is closed at once and the thread runs on detached. If the thread cannot be
    // started, no watch ever fires.
    const uintptr_t thread = ::_beginthreadex(nullptr, 0, &Watch, this, 0, nullptr);
    if (thread != 0) ::CloseHandle(reinterpret_cast<HANDLE>(thread));
  }

  static unsigned __stdcall Watch(void* self) {
    static_cast<CallWatchList*>(self)->Run();
    return 0;
  }

  void Run() {
    ::EnterCriticalSection(&lock);
    for (;;) {
      DWORD wait = INFINITE;
      const char* overdue = nullptr;
      DWORD overdue_bound = 0;
      const DWORD now = ::GetTickCount();
      for (LibraryCallWatch* w = first; w != nullptr; w = w->next_) {
        // `fired_` makes each watch report at most once, even though it stays in the list until it
        // is destroyed.
        if (w->fired_) continue;
        // Unsigned subtraction keeps `spent` correct across a GetTickCount wraparound.
        const DWORD spent = now - w->start_;
        if (spent >= w->bound_ms_) {
          w->fired_ = true;
          overdue = w->what_;
          overdue_bound = w->bound_ms_;
          break;
        }
        // Sleeps for the shortest time left. For example, bounds of 5000 and 3000 ms with 1000 ms
        // spent on each give a wait of 2000.
        if (w->bound_ms_ - spent < wait) wait = w->bound_ms_ - spent;
      }
      if (overdue != nullptr) {
        // Not under the list's lock: a test's handler returns, and the watched call may end.
        ::LeaveCriticalSection(&lock);
        GiveUpWaiting(overdue, overdue_bound);
        ::EnterCriticalSection(&lock);
        // Rescans from the start, because the list may have changed while it was unlocked. Other
        // overdue watches are handled on later passes.
        continue;
      }
      ::SleepConditionVariableCS(&changed, &lock, wait);
    }
  }
};

namespace {

CallWatchList& Watches() {
  static CallWatchList* list = new CallWatchList;
  return *list;
}

}  // namespace

StallBounds& GetStallBounds() {
  static StallBounds bounds;
  return bounds;
}

void SetStallHandlerForTest(StallNote handler) { g_handler = handler; }

void SetStallWaitHookForTest(StallNote hook) { g_wait_hook = hook; }

void NoteStallWait(const char* what) {
  if (g_wait_hook != nullptr) g_wait_hook(what);
}

void GiveUpWaiting(const char* what, DWORD bound_ms) {
  char buffer[256];
  FixedText line(buffer, sizeof buffer);
  line.Add("Stall: ").Add(what).Add(" did not end within ").AddNumber(bound_ms);
  line.Add(" ms; ending the process");
  // The line is built in a stack buffer and traced without heap use.
  TraceLogNoHeap(line.Text());
  if (g_handler != nullptr) {
    g_handler(what);
    return;
  }
  ::TerminateProcess(::GetCurrentProcess(), 0);
}

bool JoinBounded(HANDLE thread, DWORD bound_ms, const char* what) {
  // A thread that has already ended returns at once, so the wait hook hears only of joins that
  // actually block.
  if (::WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) return true;
  NoteStallWait(what);
  if (::WaitForSingleObject(thread, bound_ms) == WAIT_OBJECT_0) return true;
  // Returns false only when a test handler stands in for ending the process.
  GiveUpWaiting(what, bound_ms);
  return false;
}

LibraryCallWatch::LibraryCallWatch(const char* what, DWORD bound_ms)
    : what_(what), bound_ms_(bound_ms), start_(::GetTickCount()) {
  CallWatchList& list = Watches();
  ::EnterCriticalSection(&list.lock);
  next_ = list.first;
  list.first = this;
  ::WakeAllConditionVariable(&list.changed);
  ::LeaveCriticalSection(&list.lock);
}

LibraryCallWatch::~LibraryCallWatch() {
  CallWatchList& list = Watches();
  ::EnterCriticalSection(&list.lock);
  for (LibraryCallWatch** at = &list.first; *at != nullptr; at = &(*at)->next_) {
    if (*at == this) {
      *at = next_;
      break;
    }
  }
  ::LeaveCriticalSection(&list.lock);
}

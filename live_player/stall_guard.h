// How long the live player waits for what an outside library holds, and what it does when
// such a wait runs out.
//
// The decoder and the P2P layer each call back holding a lock of their own, and a pair of
// them can hang each other's threads for good inside the player's callbacks: the layer's
// thread in a frame callback, waiting inside ff_add_p2p_frame for the decoder's lock, while
// the decoder's thread holds that lock and waits inside a pull for the layer's. The player
// cannot free such threads, but it must never outlive the game's Stop because of them. So
// every wait for a layer callback to leave a session, a decoder or the layer, every ff_close
// and the join of the worker has a bound that a healthy close never reaches. When one runs
// out the player writes one flushed trace line naming what it waited for and ends its
// process at once; the library then sees the pipes break and the game's release returns.
// Ending it is the only way out: the stuck threads hold the libraries' locks, maybe the C
// runtime's too, which no orderly shutdown could take.
#pragma once

#include <windows.h>

// The bounds, in one place. Tests shorten them.
struct StallBounds {
  DWORD callbacksMs = 5000;    // layer callbacks leaving a session, its decoder or the layer
  DWORD libraryCallMs = 5000;  // a call such as ff_close returning
  DWORD workerMs = 15000;      // the worker thread ending once it has been told to quit
  // The start-up requests', the control link's and the task service's threads ending once
  // told to: each leaves its web request, name lookup or pause within a fraction of this.
  DWORD serviceThreadsMs = 15000;
};
StallBounds& GetStallBounds();

// Writes "Stall: <what> did not end within <bound_ms> ms; ending the process" (flushed, made
// without the heap) and ends the process with exit code 0, as the player does when its IPC
// thread will not end. Returns only in tests that replaced the ending.
void GiveUpWaiting(const char* what, DWORD bound_ms);

// Tests: GiveUpWaiting calls handler and returns instead of ending the process (null: the
// ending again). The hook is called whenever a bounded wait finds it has to wait, with what
// it waits for, so a test knows the waiter is in place before it lets the holder go.
using StallNote = void (*)(const char* what);
void SetStallHandlerForTest(StallNote handler);
void SetStallWaitHookForTest(StallNote hook);
void NoteStallWait(const char* what);

// Waits on cv, with cs held, until done() holds; true then. After bound_ms in all it gives up
// (GiveUpWaiting) and returns false.
template <typename Done>
bool WaitBounded(CONDITION_VARIABLE& cv, CRITICAL_SECTION& cs, DWORD bound_ms, const char* what,
                 Done done) {
  if (done()) return true;
  NoteStallWait(what);
  const DWORD start = ::GetTickCount();
  for (DWORD spent = 0; spent < bound_ms; spent = ::GetTickCount() - start) {
    ::SleepConditionVariableCS(&cv, &cs, bound_ms - spent);
    if (done()) return true;
  }
  GiveUpWaiting(what, bound_ms);
  return false;
}

// Waits for thread to end; true then. After bound_ms it gives up (GiveUpWaiting) with what
// and returns false.
bool JoinBounded(HANDLE thread, DWORD bound_ms, const char* what);

// Watches one call into an outside library, from construction to destruction: when it has
// not returned within bound_ms, a watching thread gives up (GiveUpWaiting) with what.
class LibraryCallWatch {
 public:
  LibraryCallWatch(const char* what, DWORD bound_ms);
  ~LibraryCallWatch();
  LibraryCallWatch(const LibraryCallWatch&) = delete;
  LibraryCallWatch& operator=(const LibraryCallWatch&) = delete;

 private:
  friend struct CallWatchList;
  const char* what_;
  DWORD bound_ms_;
  DWORD start_;
  bool fired_ = false;
  LibraryCallWatch* next_ = nullptr;
};

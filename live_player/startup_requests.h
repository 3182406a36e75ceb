// The start-up's web requests: a new sid from "/sid" when none is known, then the picture
// settings from "/picenhparam". They run on a thread of their own so that the main thread
// keeps serving the game meanwhile: it must see a Stop (which cuts the requests short, as it
// does the worker's) and the game's end, each of which a main thread inside the requests
// would not see for up to two request time-outs.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "base/scoped_handle.h"
#include "image_enhancer.h"

// What the requests start from and what they give; the thread works on its own copy.
struct StartupState {
  std::string src;
  int32_t file = 0;
  std::string sid;  // empty: ask "/sid" for one (and keep it in the registry)
  ImageEnhancerSettings enhancer;
};

class StartupRequests {
 public:
  StartupRequests() = default;
  // Joins the thread when it was never joined (the owner joins it with a bound first).
  ~StartupRequests();
  StartupRequests(const StartupRequests&) = delete;
  StartupRequests& operator=(const StartupRequests&) = delete;

  // Starts the requests; when they are over, done_message is posted to window. Without a
  // thread they run here, before this returns (the message is posted all the same).
  void Start(const StartupState& state, HWND window, UINT done_message);
  // Waits for the thread, at most bound_ms; true once it has ended (GiveUpWaiting after
  // the bound). Main thread.
  bool Join(DWORD bound_ms);
  // The state after the requests; only after Join returned true.
  const StartupState& Result() const { return state_; }

 private:
  static unsigned __stdcall ThreadProc(void* self);
  void Run();

  StartupState state_;
  HWND window_ = nullptr;
  UINT done_message_ = 0;
  kit::ScopedHandle thread_;
};

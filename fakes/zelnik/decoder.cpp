/*
 * Each Decoder plays one stream on a thread of its own: Start creates two manual-reset events and
 * the thread, and ThreadProc runs either Run (the scripted events, then one frame per interval) or
 * RunPull (frames only when the player hands one over), then sets ended_. Every callback goes
 * through Notify or Frame, which skip it once stop_ is set and otherwise make it inside Serve,
 * under the stream's lock. Close sets stop_ and joins the thread; the destructor calls Close and
 * then closes both events.
 */
#include "decoder.h"

#include <process.h>

#include <cstdio>

#include "call_log.h"
#include "picture.h"

namespace zelnik_fake {

// A tick makes at most this many get_frame calls but still shows at most one frame.
constexpr int kPullsPerTick = 16;

Decoder::Decoder(int serial, const DecoderOpenBlock& block, const char* script)
    : serial_(serial),
      pull_(block.slot[kSlotPullMode] != 0),
      use_dxva_(block.slot[kSlotUseDxva] != 0),
      enhancer_(block.slot[kSlotEnhancerOn] != 0),
      script_(ParseStreamScript(script)),
      user_(reinterpret_cast<void*>(block.slot[kSlotUser])),
      frame_(reinterpret_cast<ZelnikFrameCallback>(block.slot[kSlotFrame])),
      notify_(reinterpret_cast<ZelnikNotifyCallback>(block.slot[kSlotNotify])),
      get_frame_(reinterpret_cast<ZelnikGetFrameCallback>(block.slot[kSlotGetFrame])),
      get_buf_len_(reinterpret_cast<ZelnikGetBufLenCallback>(block.slot[kSlotGetBufLen])) {
  // Four bytes per pixel, sized once and reused by every Frame: 160x90 gives 57600 bytes.
  pixels_.resize(static_cast<size_t>(script_.width) * script_.height * 4);
}

Decoder::~Decoder() {
  Close();
  if (stop_ != nullptr) CloseHandle(stop_);
  if (ended_ != nullptr) CloseHandle(ended_);
}

bool Decoder::Start() {
  // Manual reset: once set, stop_ stays signalled, so every later Wait and zero-time check sees
  // the close.
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ended_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  unsigned id = 0;
  thread_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ThreadProc, this, 0, &id));
  thread_id_ = id;
  // True only when the thread and both events all exist.
  return thread_ != nullptr && stop_ != nullptr && ended_ != nullptr;
}

void Decoder::WaitThreadEnded() {
  if (ended_ != nullptr) WaitForSingleObject(ended_, INFINITE);
}

void Decoder::Close() {
  if (thread_ == nullptr) return;
  SetEvent(stop_);
  // On the stream's own thread, from inside a callback, a wait would never end, so the thread is
  // only told to stop and runs on to its end.
  if (GetCurrentThreadId() != thread_id_) WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  // Cleared so that the destructor's Close after an explicit one returns at once.
  thread_ = nullptr;
}

// Interlocked: with lock=0 the decoder's thread takes frames without the lock.
void Decoder::AddP2PFrame() { InterlockedIncrement(&pending_p2p_); }

int Decoder::BufferedFrames() const { return static_cast<int>(pending_p2p_); }

unsigned __stdcall Decoder::ThreadProc(void* self) {
  auto* d = static_cast<Decoder*>(self);
  if (d->pull_) {
    d->RunPull();
  } else {
    d->Run();
  }
  // Reached after every return path of Run and RunPull.
  SetEvent(d->ended_);
  return 0;
}

// WAIT_TIMEOUT means the whole interval passed without a close; a close ends the wait at once.
bool Decoder::Wait(DWORD ms) { return WaitForSingleObject(stop_, ms) == WAIT_TIMEOUT; }

void Decoder::Notify(const std::string& json) {
  if (notify_ != nullptr && WaitForSingleObject(stop_, 0) == WAIT_TIMEOUT) {
    Serve([&] { notify_(user_, json.c_str()); });
  }
}

void Decoder::Frame(int number) {
  if (frame_ == nullptr || WaitForSingleObject(stop_, 0) != WAIT_TIMEOUT) return;
  // The count passed is at least 1, because frames may be 0.
  fennox::PaintFrame(number, script_.frames > 0 ? script_.frames : 1, script_.width,
                     script_.height, pixels_.data());
  // SRW locks are not recursive, so Frame must never be called while this thread already holds
  // lock_.
  Serve([&] {
    frame_(user_, reinterpret_cast<const char*>(pixels_.data()), script_.width, script_.height);
  });
}

void Decoder::Run() {
  const StreamScript& s = script_;
  char text[512];
  // With loadfail, loadFailed is the only event and no frame follows.
  if (s.load_fail) {
    Notify("{\"type\":\"loadFailed\"}");
    return;
  }
  if (s.noise > 0) {
    const std::string noise(static_cast<size_t>(s.noise_bytes), 'n');
    for (int i = 0; i < s.noise; ++i) Notify(noise);
  }
  if (s.stats > 0) {
    snprintf(text, sizeof(text),
             "{\"type\":\"otherParameters\",\"conn_wait\":0.25,\"use_dxva\":%d,\"src_width\":%d,"
             "\"src_height\":%d,\"imageEnhancer\":%d,\"bufferWaitFirst\":120}",
             use_dxva_ ? 1 : 0, s.width, s.height, enhancer_ ? 1 : 0);
    Notify(text);
    Notify("{\"type\":\"statistics2\",\"state\":1,\"bufpre\":0,\"bufcnt\":0,\"bufsum\":0,"
           "\"forward\":0,\"replaybuftime\":0}");
  }
  for (int i = 0; i < s.burst; ++i) {
    Notify("{\"type\":\"onBuffering\"}");
    Notify("{\"type\":\"stopBuffering\"}");
  }
  for (int value : s.buffering) {
    snprintf(text, sizeof(text), "{\"type\":\"buffingPercentage\",\"value\":%d}", value);
    Notify(text);
  }
  // Whole milliseconds: fps=25 gives 40 ms, fps=30 gives 33 ms, fps above 500 gives 1 ms.
  const DWORD interval = 1000 / static_cast<DWORD>(s.fps);
  for (int n = 0; n < s.frames; ++n) {
    // The wait comes first, so frame 0 arrives one interval after the start events.
    if (!Wait(interval)) return;
    Frame(n);
    // With stats=10 and fps=25, after frame index 9 this reports playtime 10*1000/25 = 400 and
    // total_size 40000.
    if (s.stats > 0 && (n + 1) % s.stats == 0) {
      snprintf(text, sizeof(text),
               "{\"type\":\"statistics\",\"bufpre\":%d,\"gbufcnt\":1,\"gbufsum\":40,"
               "\"gforward\":0,\"gdropframe\":0,\"buflen\":%d,\"kbps\":800,\"fps\":%d,"
               "\"state\":1,\"playtime\":%d,\"bitrate\":1000,\"total_size\":%d}",
               static_cast<int>(interval) * 4, static_cast<int>(interval) * 4, s.fps, (n + 1) * 1000 / s.fps, (n + 1) * 4000);
      Notify(text);
    }
    // playfail=N stops the thread right after frame N-1; a value above frames never fires.
    if (s.play_fail > 0 && n + 1 == s.play_fail) {
      Notify("{\"type\":\"playFailed\"}");
      return;
    }
  }
}

bool Decoder::PullTick(int n) {
  bool show = false;
  if (get_buf_len_ != nullptr) get_buf_len_(user_, n, 0, 0);
  for (int k = 0; k < kPullsPerTick && get_frame_ != nullptr; ++k) {
    // Pulling stops at the first result of 0 or less.
    if (get_frame_(user_, n, k, 0, 0, 0, 0) <= 0) break;
    show = true;
  }
  // Frames the layer pushed count as well as pulled ones.
  for (LONG have = pending_p2p_; have > 0; have = pending_p2p_) {
    // Takes one pushed frame only when the count is still the value read; if AddP2PFrame changed
    // it meanwhile, the loop reads it again, so at most one pushed frame is spent per tick.
    if (InterlockedCompareExchange(&pending_p2p_, have - 1, have) == have) {
      show = true;
      break;
    }
  }
  return show;
}

bool Decoder::HoldUntilAFrameWaits() {
  AcquireSRWLockExclusive(&lock_);
  for (;;) {
    if (frames_waiting_ > 0) return true;
    if (!Wait(0)) break;
    if (calls_waiting_ > 0) {
      // A setting or a buffer length of the player: it takes the lock and goes.
      ReleaseSRWLockExclusive(&lock_);
      while (calls_waiting_ > 0 && Wait(0)) Sleep(1);
      AcquireSRWLockExclusive(&lock_);
      continue;
    }
    // No one queues yet: poll again in 1 ms, keeping the lock.
    Sleep(1);
  }
  ReleaseSRWLockExclusive(&lock_);
  return false;
}

void Decoder::RunPull() {
  Notify("{\"type\":\"buffingPercentage\",\"value\":100}");
  const DWORD interval = 1000 / static_cast<DWORD>(script_.fps);
  bool met = false;  // lock=2: a pushed frame has waited behind a pull
  // n advances only when a frame is shown, so frame numbers stay consecutive; the loop ends once
  // closing.
  for (int n = 0; Wait(interval);) {
    bool show = false;
    if (script_.lock == 0) {
      show = PullTick(n);
    } else if (script_.lock == 2 && !met) {
      // False means closing, with the lock not held, so there is nothing to release.
      if (!HoldUntilAFrameWaits()) return;
      met = true;
      fake_call_log::LogCallTo(L"ZELNIK_CALL_LOG", "pull #%d holds the lock a pushed frame waits for",
                             serial_);
      show = PullTick(n);
      // Releases the lock HoldUntilAFrameWaits returned holding.
      ReleaseSRWLockExclusive(&lock_);
    } else {
      // The buffer stays locked while the player is asked to fill it.
      Serve([&] { show = PullTick(n); });
    }
    // Called only after the lock is released, since Frame takes the same lock through Serve.
    if (show) Frame(n++);
  }
}

}  // namespace zelnik_fake

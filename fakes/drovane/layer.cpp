/*
 * Plays the part of one P2P layer. Each pushed address is parsed into an AddressScript and played
 * on its own thread. That thread calls the layer's callbacks to announce the server, create
 * streams, deliver frames and buffer lengths, notify and remove. Frames played are counted in
 * buffered_, which TakeFrame and Buffered read through Pull. The stop event ends every playing
 * thread, and the destructor waits for all of them.
 */
#include "layer.h"

#include <process.h>

#include <cstdlib>

#include "query_pairs.h"

namespace drovane_fake {

using stream_fake::ForEachQueryPair;

// Unknown keys are ignored and anchor wins over file in either order. id takes decimal or 0x hex;
// frames, other and after are clamped to 0..100000, and fps to 1..1000.
AddressScript ParseAddressScript(const char* url) {
  AddressScript s;
  bool anchor_set = false;
  ForEachQueryPair(url, [&](const std::string& key, const std::string& value) {
    const long v = strtol(value.c_str(), nullptr, 10);
    if (key == "anchor") {
      s.anchor = static_cast<int>(v);
      anchor_set = true;
    } else if (key == "file" && !anchor_set) {
      s.anchor = static_cast<int>(v);
    } else if (key == "id") {
      s.id = strtoll(value.c_str(), nullptr, 0);
    } else if (key == "frames") {
      s.frames = v < 0 ? 0 : (v > 100000 ? 100000 : static_cast<int>(v));
    } else if (key == "fps") {
      s.fps = v < 1 ? 1 : (v > 1000 ? 1000 : static_cast<int>(v));
    } else if (key == "server") {
      s.server = value;
    } else if (key == "notify") {
      s.notify = static_cast<int>(v);
    } else if (key == "remove") {
      s.remove = v == 1;
    } else if (key == "nocreate") {
      s.create = v != 1;
    } else if (key == "endless") {
      s.endless = v == 1;
    } else if (key == "other") {
      s.other = v < 0 ? 0 : (v > 100000 ? 100000 : static_cast<int>(v));
    } else if (key == "after") {
      s.after = v < 0 ? 0 : (v > 100000 ? 100000 : static_cast<int>(v));
    }
  });
  return s;
}

// Manual-reset stop event, so once set it stays signalled for every thread that waits on it.
Layer::Layer(int serial, const P2PLayerCallbacks& callbacks, bool locked_pulls)
    : serial_(serial),
      callbacks_(callbacks),
      stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      locked_pulls_(locked_pulls) {}

Layer::~Layer() {
  SetEvent(stop_);
  for (HANDLE thread : threads_) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  CloseHandle(stop_);
}

void Layer::Push(const AddressScript& script) {
  // Served under the stream lock, as a strict layer may: a player that waits inside a
  // callback for something it holds across this call hangs here.
  AcquireSRWLockExclusive(&stream_lock_);
  auto* run = new Run{this, script};
  // The thread owns run and deletes it when Play returns; only if the thread was not started is it
  // deleted here.
  HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ThreadProc, run, 0, nullptr));
  if (thread == nullptr) {
    delete run;
  } else {
    threads_.push_back(thread);
  }
  ReleaseSRWLockExclusive(&stream_lock_);
}

int Layer::TakeFrame() {
  return Pull([this] {
    const int got = buffered_ > 0 ? 1 : 0;
    buffered_ -= got;
    return got;
  });
}

int Layer::Buffered() {
  return Pull([this] { return buffered_; });
}

void Layer::SetDelayMode(int mode) {
  // The stream lock, as Push: also called from inside a callback, the lock (which cannot be
  // entered twice) hangs the layer's thread on itself.
  AcquireSRWLockExclusive(&stream_lock_);
  delay_mode_ = mode;
  ReleaseSRWLockExclusive(&stream_lock_);
}

void Layer::AddToBuffer() {
  AcquireSRWLockExclusive(&buffer_lock_);
  ++buffered_;
  ReleaseSRWLockExclusive(&buffer_lock_);
}

unsigned __stdcall Layer::ThreadProc(void* param) {
  auto* run = static_cast<Run*>(param);
  run->layer->Play(run->script);
  delete run;
  return 0;
}

void Layer::Play(const AddressScript& s) {
  const P2PLayerCallbacks& cb = callbacks_;
  auto go = [this] { return WaitForSingleObject(stop_, 0) == WAIT_TIMEOUT; };
  // The second stream's id sits 2^32 above the main one: id 5 gives 4294967301.
  const long long other_id = s.id + (1LL << 32);
  if (!s.server.empty() && cb.notify != nullptr && go()) {
    CallBack([&] { cb.notify(cb.user, 2, s.server.c_str()); });
  }
  if (s.create && s.other > 0 && cb.createStream != nullptr && go()) {
    CallBack([&] { cb.createStream(cb.user, other_id, s.anchor); });
  }
  if (s.create && cb.createStream != nullptr && go()) {
    CallBack([&] { cb.createStream(cb.user, s.id, s.anchor); });
  }
  // fps 25 gives one frame every 40 ms, and the clamp to 1..1000 keeps the interval between 1000
  // and 1 ms.
  const DWORD interval = 1000 / static_cast<DWORD>(s.fps);
  int n = 0;
  for (; s.endless || n < s.frames; ++n) {
    // The wait doubles as the frame timer; a set stop event ends the thread at once.
    if (WaitForSingleObject(stop_, interval) != WAIT_TIMEOUT) return;
    AddToBuffer();
    CallBack([&] {
      if (cb.frame != nullptr) cb.frame(cb.user, s.id, n, 0, 0);
      if (n < s.other && cb.frame != nullptr) cb.frame(cb.user, other_id, n, 1, 0);
      if (cb.bufferLength != nullptr) cb.bufferLength(cb.user, s.id);
    });
  }
  if (s.notify >= 0 && cb.notify != nullptr && go()) {
    CallBack([&] { cb.notify(cb.user, s.notify, ""); });
  }
  if (s.remove && cb.removeStream != nullptr && go()) {
    CallBack([&] { cb.removeStream(cb.user, s.id); });
  }
  // After the notify and remove steps, more frames keep the running count n. They go to the second
  // stream when there is one, else to the main stream.
  for (int i = 0; i < s.after; ++i, ++n) {
    if (WaitForSingleObject(stop_, interval) != WAIT_TIMEOUT) return;
    AddToBuffer();
    if (cb.frame != nullptr) {
      CallBack([&] { cb.frame(cb.user, s.other > 0 ? other_id : s.id, n, s.other > 0, 0); });
    }
  }
}

}  // namespace drovane_fake

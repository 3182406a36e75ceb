// One layer of the stand-in P2P library. Each pushed address plays its script (see
// AddressScript) on a thread of the layer's own; Destroy returns after every such thread
// has ended, so no callback comes afterwards.
//
// Like a strict real layer, it holds locks of its own while it works: its stream lock while it
// calls back (one callback of the layer at a time) and while it serves the player's settings
// and subscriptions (P2PSetDelayMode, P2PPushNewVpAddress), its buffer lock while it serves
// the decoder's pulls. Slim locks, which a thread cannot enter twice. Pulls have a lock of
// their own: the decoder pulls from the layer under its own lock while the layer pushes into
// the decoder under the layer's, so two libraries that each held one lock for both would hang
// each other whatever the player did between them. DROVANE_LOCKED_PULLS=1 makes a layer that
// does just that (as strict as a real one may be): it serves pulls under the stream lock too.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "stream_libraries.h"

namespace drovane_fake {

struct AddressScript {
  int anchor = 0;            // "anchor", else "file", else 0
  long long id = 0x100000001LL;  // "id": the stream id create-stream announces
  int frames = 50;           // "frames" (0..100000)
  int fps = 25;              // "fps" (1..1000)
  std::string server;        // "server": sent first as notify code 2
  int notify = -1;           // "notify": a notify code sent after the frames (-1: none)
  bool remove = false;       // "remove=1": remove-stream after the frames
  bool create = true;        // "nocreate=1": frames without a create-stream first
  bool endless = false;      // "endless=1": frames until the layer is destroyed
  // "other=N": a second stream, id + 2^32, is created before this one (so this one is the
  // newer) and sends N frames of its own between the first N frames, with b = 1.
  int other = 0;
  // "after=N": N more frames after the remove-stream: of the second stream when there is
  // one (b = 1), else of the removed one.
  int after = 0;
};

AddressScript ParseAddressScript(const char* url);

class Layer {
 public:
  // locked_pulls: pulls are served under the stream lock as well.
  Layer(int serial, const P2PLayerCallbacks& callbacks, bool locked_pulls);
  ~Layer();  // stops and joins every address thread
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // Under the stream lock.
  void Push(const AddressScript& script);
  void SetDelayMode(int mode);
  // Pull requests, under the buffer lock (and the stream lock with locked pulls): 1 and one
  // frame fewer in the buffer when one is there, else 0.
  int TakeFrame();
  int Buffered();
  int Serial() const { return serial_; }

 private:
  struct Run {
    Layer* layer;
    AddressScript script;
  };
  static unsigned __stdcall ThreadProc(void* run);
  void Play(const AddressScript& s);
  // Runs one callback under the stream lock.
  template <typename Fn>
  void CallBack(Fn fn) {
    AcquireSRWLockExclusive(&stream_lock_);
    fn();
    ReleaseSRWLockExclusive(&stream_lock_);
  }
  void AddToBuffer();
  // Runs one pull: under the buffer lock, and under the stream lock first with locked pulls.
  template <typename Fn>
  int Pull(Fn fn) {
    if (locked_pulls_) AcquireSRWLockExclusive(&stream_lock_);
    AcquireSRWLockExclusive(&buffer_lock_);
    const int result = fn();
    ReleaseSRWLockExclusive(&buffer_lock_);
    if (locked_pulls_) ReleaseSRWLockExclusive(&stream_lock_);
    return result;
  }

  int serial_;
  P2PLayerCallbacks callbacks_;
  HANDLE stop_;
  std::vector<HANDLE> threads_;
  // Neither is held while the layer's threads are joined.
  SRWLOCK stream_lock_ = SRWLOCK_INIT;
  SRWLOCK buffer_lock_ = SRWLOCK_INIT;
  int buffered_ = 0;
  int delay_mode_ = 0;
  bool locked_pulls_;
};

}  // namespace drovane_fake

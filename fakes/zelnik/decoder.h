// One open stream of the stand-in decoder: its own thread plays the script of the stream URL
// (or, in pull mode, asks the player for frames) and calls back with frames and events.
//
// Like a real decoder around its buffers, each stream holds a lock of its own while it calls
// back and while it serves the player's calls into it (pushed P2P frames, the buffered
// length, volume and delay): a player that holds one of its own locks across a call into the
// decoder, while a callback waits for that lock, hangs here as it would with a real one.

#include <windows.h>

#include <string>
#include <vector>

#include "script.h"
#include "stream_libraries.h"

namespace zelnik_fake {

class Decoder {
 public:
  // script: the query text the stream plays (see script.h).
  Decoder(int serial, const DecoderOpenBlock& block, const char* script);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  bool Start();
  // Returns once the thread has ended: no callback comes afterwards. Called from one of its
  // own callbacks, it cannot wait for itself; the thread then stops after that callback.
  void Close();
  // Pull mode: one frame handed in by the P2P layer, shown on the decoder's thread. Both
  // only inside Serve.
  void AddP2PFrame();
  int BufferedFrames() const;
  // Any call of the player into this stream: run under the stream's lock. A caller is
  // counted while it waits for the lock (pushed_frame: a frame of ff_add_p2p_frame), so a
  // stream that holds the lock on purpose (lock=2) knows who queues behind it.
  template <typename Fn>
  void Serve(Fn fn, bool pushed_frame = false) {
    volatile LONG& waiting = pushed_frame ? frames_waiting_ : calls_waiting_;
    InterlockedIncrement(&waiting);
    AcquireSRWLockExclusive(&lock_);
    InterlockedDecrement(&waiting);
    fn();
    ReleaseSRWLockExclusive(&lock_);
  }
  // Waits, without a bound, until the stream's thread has run to its end. A thread killed on
  // the way (ExitProcess kills every other thread before the libraries' detach code runs)
  // never gets there.
  void WaitThreadEnded();
  int Serial() const { return serial_; }
  const StreamScript& Script() const { return script_; }

 private:
  static unsigned __stdcall ThreadProc(void* self);
  void Run();
  void RunPull();
  bool Wait(DWORD ms);  // false once closing
  // lock=2: takes the lock and keeps it until a pushed frame waits for it, letting every
  // other caller through meanwhile. true with the lock held; false (not held) once closing.
  bool HoldUntilAFrameWaits();
  // One tick's pulls: as much as the player has, up to a tick's worth; true when a frame
  // came (pulled or pushed).
  bool PullTick(int n);
  void Notify(const std::string& json);
  void Frame(int number);

  int serial_;
  bool pull_;
  bool use_dxva_;
  bool enhancer_;
  StreamScript script_;
  void* user_;
  ZelnikFrameCallback frame_;
  ZelnikNotifyCallback notify_;
  ZelnikGetFrameCallback get_frame_;
  ZelnikGetBufLenCallback get_buf_len_;
  std::vector<unsigned char> pixels_;
  HANDLE stop_ = nullptr;
  HANDLE ended_ = nullptr;  // set by the thread as its last act
  HANDLE thread_ = nullptr;
  DWORD thread_id_ = 0;
  // Held across every callback and every served call; never while joining the thread.
  SRWLOCK lock_ = SRWLOCK_INIT;
  volatile LONG pending_p2p_ = 0;
  volatile LONG calls_waiting_ = 0;
  volatile LONG frames_waiting_ = 0;
};

}  // namespace zelnik_fake

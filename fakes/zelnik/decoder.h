// One open stream of the stand-in decoder: its own thread plays the script of the stream URL
// (or, in pull mode, asks the player for frames) and calls back with frames and events.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "script.h"
#include "stream_libraries.h"

namespace zelnik_fake {

class Decoder {
 public:
  Decoder(int serial, const DecoderOpenBlock& block);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  bool Start();
  // Returns once the thread has ended: no callback comes afterwards. Called from one of its
  // own callbacks, it cannot wait for itself; the thread then stops after that callback.
  void Close();
  // Pull mode: one frame handed in by the P2P layer, shown on the decoder's thread.
  void AddP2PFrame();
  int BufferedFrames() const;
  int Serial() const { return serial_; }
  const StreamScript& Script() const { return script_; }

 private:
  static unsigned __stdcall ThreadProc(void* self);
  void Run();
  void RunPull();
  bool Wait(DWORD ms);  // false once closing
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
  HANDLE thread_ = nullptr;
  DWORD thread_id_ = 0;
  volatile LONG pending_p2p_ = 0;
};

}  // namespace zelnik_fake

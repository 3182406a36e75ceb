// One open video: its own playback thread, which calls the owner back with frames and events.
//
// The thread starts at open and reports "onPlayPrepare" at once; frames start on Play. The
// owner's guarantees, which Quellam and the tests lean on:
// - no callback begins once Close has returned (Close joins the thread);
// - no frame or event callback is running or begins once Pause has returned, until Resume;
// - a Seek made while paused decides the number of the next frame.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "clip.h"
#include "fennox.h"

namespace fennox {

class FakeVideo {
 public:
  FakeVideo(int serial, const ClipDescription& clip, FennoxFrameCallback frame, FennoxEventCallback event,
            void* context);
  ~FakeVideo();  // joins the thread (Close)
  FakeVideo(const FakeVideo&) = delete;
  FakeVideo& operator=(const FakeVideo&) = delete;

  bool Start();  // the playback thread; false when it cannot be made
  int Serial() const { return serial_; }

  void Play();
  void Pause();
  void Resume();
  void SetSpeed(float speed);
  void SetVolume(float volume);
  void Seek(double seconds);
  // False when called from one of the video's own callbacks: the thread then ends by itself
  // after that callback, and the object must outlive it.
  bool Close();

 private:
  static unsigned __stdcall ThreadProc(void* self);
  void Run();
  // Waits until a frame (or the completion) is due and takes its number, with delivering_
  // set; false once closing.
  bool NextStep(int* number);
  // Waits out one frame interval; returns early on close, pause, seek or speed change.
  void WaitFrameInterval();
  // Callbacks run with delivering_ set, so Pause and Close can wait for them to finish.
  void DeliverFrame(int number);  // after NextStep
  bool DeliverEvent(const std::string& text);
  bool BeginCallback();  // waits out a pause; false once closing
  void EndCallback();
  bool OnOwnThread() const { return ::GetCurrentThreadId() == thread_id_; }

  const int serial_;
  const ClipDescription clip_;
  const FennoxFrameCallback frame_callback_;
  const FennoxEventCallback event_callback_;
  void* const context_;

  HANDLE thread_ = nullptr;
  DWORD thread_id_ = 0;
  std::vector<uint8_t> pixels_;

  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
  // Guarded by lock_.
  bool playing_ = false;  // Play was called
  bool paused_ = false;
  bool closing_ = false;
  bool delivering_ = false;
  bool finished_ = false;  // completion reported; a seek starts play again
  int next_frame_ = 0;
  unsigned generation_ = 0;  // bumped by every change that should cut a wait short
  float speed_ = 1.0f;
  float volume_ = 1.0f;
};

}  // namespace fennox

#include "video.h"

#include <process.h>

#include <cmath>
#include <cstdio>

#include "picture.h"

namespace fennox {

FakeVideo::FakeVideo(int serial, const ClipDescription& clip, FennoxFrameCallback frame,
                     FennoxEventCallback event, void* context)
    : serial_(serial),
      clip_(clip),
      frame_callback_(frame),
      event_callback_(event),
      context_(context) {}

FakeVideo::~FakeVideo() { Close(); }

bool FakeVideo::Start() {
  if (clip_.playable && clip_.fail == 0) {
    pixels_.resize(static_cast<size_t>(clip_.width) * clip_.height * 4);
  }
  unsigned id = 0;
  thread_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &ThreadProc, this, 0, &id));
  thread_id_ = id;
  return thread_ != nullptr;
}

void FakeVideo::Play() {
  AcquireSRWLockExclusive(&lock_);
  playing_ = true;
  ++generation_;
  ReleaseSRWLockExclusive(&lock_);
  WakeAllConditionVariable(&changed_);
}

void FakeVideo::Pause() {
  AcquireSRWLockExclusive(&lock_);
  paused_ = true;
  ++generation_;
  // A callback already under way finishes before Pause returns (unless the caller is that
  // callback), so "paused" means nothing arrives any more.
  while (delivering_ && !OnOwnThread()) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
  ReleaseSRWLockExclusive(&lock_);
  WakeAllConditionVariable(&changed_);
}

void FakeVideo::Resume() {
  AcquireSRWLockExclusive(&lock_);
  paused_ = false;
  ++generation_;
  ReleaseSRWLockExclusive(&lock_);
  WakeAllConditionVariable(&changed_);
}

void FakeVideo::SetSpeed(float speed) {
  // The library plays forwards only: a speed of zero or below, or not a number, is refused.
  if (!(speed > 0.0f) || !std::isfinite(speed)) return;
  AcquireSRWLockExclusive(&lock_);
  speed_ = speed;
  ++generation_;
  ReleaseSRWLockExclusive(&lock_);
  WakeAllConditionVariable(&changed_);
}

void FakeVideo::SetVolume(float volume) {
  AcquireSRWLockExclusive(&lock_);
  volume_ = volume < 0.0f ? 0.0f : (volume > 1.0f ? 1.0f : volume);
  ReleaseSRWLockExclusive(&lock_);
}

void FakeVideo::Seek(double seconds) {
  if (!std::isfinite(seconds)) return;
  const double frame = seconds * clip_.fps;
  const int target =
      frame <= 0.0 ? 0 : (frame >= clip_.frames ? clip_.frames : static_cast<int>(frame));
  AcquireSRWLockExclusive(&lock_);
  next_frame_ = target;
  finished_ = false;
  ++generation_;
  ReleaseSRWLockExclusive(&lock_);
  WakeAllConditionVariable(&changed_);
}

bool FakeVideo::Close() {
  if (thread_ == nullptr) return true;
  AcquireSRWLockExclusive(&lock_);
  closing_ = true;
  ++generation_;
  ReleaseSRWLockExclusive(&lock_);
  WakeAllConditionVariable(&changed_);
  // Closed from inside one of its own callbacks, the thread cannot wait for itself; it sees
  // closing_ as soon as that callback returns and delivers nothing more.
  const bool joined = !OnOwnThread();
  if (joined) WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
  return joined;
}

unsigned __stdcall FakeVideo::ThreadProc(void* self) {
  static_cast<FakeVideo*>(self)->Run();
  return 0;
}

bool FakeVideo::BeginCallback() {
  AcquireSRWLockExclusive(&lock_);
  while (!closing_ && paused_) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
  const bool go = !closing_;
  if (go) delivering_ = true;
  ReleaseSRWLockExclusive(&lock_);
  return go;
}

void FakeVideo::EndCallback() {
  AcquireSRWLockExclusive(&lock_);
  delivering_ = false;
  ReleaseSRWLockExclusive(&lock_);
  WakeAllConditionVariable(&changed_);
}

bool FakeVideo::DeliverEvent(const std::string& text) {
  if (!BeginCallback()) return false;
  if (event_callback_ != nullptr) {
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    event_callback_(context_, copy.data());
  }
  EndCallback();
  return true;
}

bool FakeVideo::NextStep(int* number) {
  AcquireSRWLockExclusive(&lock_);
  while (!closing_ && (!playing_ || paused_ || finished_)) {
    SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
  }
  const bool go = !closing_;
  if (go) {
    // Taken in the same hold as the pause test, so a seek made while paused always decides
    // the next frame.
    *number = next_frame_;
    if (next_frame_ < clip_.frames) ++next_frame_;
    delivering_ = true;
  }
  ReleaseSRWLockExclusive(&lock_);
  return go;
}

void FakeVideo::DeliverFrame(int number) {
  PaintFrame(number, clip_.frames, clip_.width, clip_.height, pixels_.data());
  if (frame_callback_ != nullptr) {
    frame_callback_(context_, reinterpret_cast<char*>(pixels_.data()), clip_.width, clip_.height,
                    number);
  }
  EndCallback();
}

void FakeVideo::WaitFrameInterval() {
  AcquireSRWLockExclusive(&lock_);
  const unsigned generation = generation_;
  const ULONGLONG interval = static_cast<ULONGLONG>(1000.0 / (clip_.fps * speed_));
  const ULONGLONG due = GetTickCount64() + interval;
  while (!closing_ && generation == generation_) {
    const ULONGLONG now = GetTickCount64();
    if (now >= due) break;
    SleepConditionVariableSRW(&changed_, &lock_, static_cast<DWORD>(due - now), 0);
  }
  ReleaseSRWLockExclusive(&lock_);
}

void FakeVideo::Run() {
  const int code = clip_.playable ? clip_.fail : kUnknownMediaCode;
  char text[256];
  std::snprintf(text, sizeof(text), "{\"type\":\"onPlayPrepare\",\"code\":%d}", code);
  if (!DeliverEvent(text) || code != 0) {
    // A failed open plays nothing; the thread only waits to be closed.
    AcquireSRWLockExclusive(&lock_);
    while (!closing_) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
    ReleaseSRWLockExclusive(&lock_);
    return;
  }
  if (clip_.non_json) {
    // Announced once play starts, like a real library's status chatter.
    AcquireSRWLockExclusive(&lock_);
    while (!closing_ && !playing_) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
    ReleaseSRWLockExclusive(&lock_);
    if (!DeliverEvent("fennox: buffer filled, playing")) return;
  }
  int number = 0;
  for (;;) {
    if (!NextStep(&number)) return;
    if (number >= clip_.frames) {
      if (event_callback_ != nullptr) {
        char done[] = "{\"type\":\"onPlayCompleted\"}";
        event_callback_(context_, done);
      }
      AcquireSRWLockExclusive(&lock_);
      // Unless a seek came in meanwhile, the clip stays at its end until one does.
      if (next_frame_ >= clip_.frames) finished_ = true;
      delivering_ = false;
      ReleaseSRWLockExclusive(&lock_);
      WakeAllConditionVariable(&changed_);
      continue;
    }
    DeliverFrame(number);
    if (clip_.extra > 0 && (number + 1) % clip_.extra == 0) {
      std::snprintf(text, sizeof(text),
                    "{\"type\":\"onPlayProgress\",\"frame\":%d,\"position\":%.3f,"
                    "\"duration\":%.3f}",
                    number, static_cast<double>(number + 1) / clip_.fps,
                    static_cast<double>(clip_.frames) / clip_.fps);
      if (!DeliverEvent(text)) return;
    }
    WaitFrameInterval();
  }
}

}  // namespace fennox

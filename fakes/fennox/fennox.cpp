// The nine exports. Handles are checked against the set of open videos, so a stale or NULL
// handle is logged as "#0" and ignored rather than crashing the caller.
#include <windows.h>

#include <atomic>
#include <set>
#include <string>

#include "call_log.h"
#include "clip.h"
#include "fennox.h"
#include "video.h"

namespace {

using fennox::FakeVideo;
using fennox::LogCall;

SRWLOCK g_videos_lock = SRWLOCK_INIT;
std::set<FakeVideo*>* g_videos = nullptr;  // made on first open, never freed (process lifetime)
std::atomic<int> g_next_serial{1};
std::atomic<FennoxLogCallback> g_log_callback{nullptr};

void WriteLibraryLog(const std::string& text) {
  FennoxLogCallback cb = g_log_callback.load();
  if (cb != nullptr) cb(1, text.c_str());
}

// The open video behind a handle, or null.
FakeVideo* Find(void* handle) {
  AcquireSRWLockShared(&g_videos_lock);
  FakeVideo* found = nullptr;
  if (g_videos != nullptr && g_videos->count(static_cast<FakeVideo*>(handle)) != 0) {
    found = static_cast<FakeVideo*>(handle);
  }
  ReleaseSRWLockShared(&g_videos_lock);
  return found;
}

int SerialOf(FakeVideo* video) { return video != nullptr ? video->Serial() : 0; }

// A URL goes into a one-line log: control characters become '?'.
std::string Printable(const char* text) {
  std::string out = text != nullptr ? text : "(null)";
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

}  // namespace

extern "C" {

FENNOX_API void FENNOX_CALL QuellamSetWriteLogCallback(FennoxLogCallback callback) {
  LogCall("QuellamSetWriteLogCallback %s", callback != nullptr ? "set" : "cleared");
  g_log_callback.store(callback);
}

FENNOX_API void* FENNOX_CALL QuellamOpen(char* url, int mode, FennoxFrameCallback frame,
                                         FennoxEventCallback event, void* context) {
  const std::string shown = Printable(url);
  const fennox::ClipDescription clip = fennox::ParseClipUrl(url);
  if (clip.no_handle) {
    LogCall("QuellamOpen url=%s mode=%d -> #0", shown.c_str(), mode);
    WriteLibraryLog("fennox: open refused: " + shown);
    return nullptr;
  }
  const int serial = g_next_serial.fetch_add(1);
  FakeVideo* video = new FakeVideo(serial, clip, frame, event, context);
  // Registered before its thread starts, so a call made from its first callback finds it.
  AcquireSRWLockExclusive(&g_videos_lock);
  if (g_videos == nullptr) g_videos = new std::set<FakeVideo*>();
  g_videos->insert(video);
  ReleaseSRWLockExclusive(&g_videos_lock);
  if (!video->Start()) {
    AcquireSRWLockExclusive(&g_videos_lock);
    g_videos->erase(video);
    ReleaseSRWLockExclusive(&g_videos_lock);
    delete video;
    LogCall("QuellamOpen url=%s mode=%d -> #0", shown.c_str(), mode);
    return nullptr;
  }
  LogCall("QuellamOpen url=%s mode=%d -> #%d", shown.c_str(), mode, serial);
  WriteLibraryLog("fennox: open #" + std::to_string(serial) + " " + shown +
                  (clip.playable ? "" : " (not playable)"));
  return video;
}

FENNOX_API void FENNOX_CALL QuellamPlay(void* handle) {
  FakeVideo* video = Find(handle);
  LogCall("QuellamPlay #%d", SerialOf(video));
  if (video != nullptr) video->Play();
}

FENNOX_API void FENNOX_CALL QuellamSetVolume(void* handle, float volume) {
  FakeVideo* video = Find(handle);
  LogCall("QuellamSetVolume #%d %.3f", SerialOf(video), static_cast<double>(volume));
  if (video != nullptr) video->SetVolume(volume);
}

FENNOX_API void FENNOX_CALL QuellamSetPlaySpeed(void* handle, float speed) {
  FakeVideo* video = Find(handle);
  LogCall("QuellamSetPlaySpeed #%d %.3f", SerialOf(video), static_cast<double>(speed));
  if (video != nullptr) video->SetSpeed(speed);
}

FENNOX_API void FENNOX_CALL QuellamSeek(void* handle, double position) {
  FakeVideo* video = Find(handle);
  LogCall("QuellamSeek #%d %.3f", SerialOf(video), position);
  if (video != nullptr) video->Seek(position);
}

FENNOX_API void FENNOX_CALL QuellamPause(void* handle) {
  FakeVideo* video = Find(handle);
  LogCall("QuellamPause #%d", SerialOf(video));
  if (video != nullptr) video->Pause();
}

FENNOX_API void FENNOX_CALL QuellamResume(void* handle) {
  FakeVideo* video = Find(handle);
  LogCall("QuellamResume #%d", SerialOf(video));
  if (video != nullptr) video->Resume();
}

FENNOX_API void FENNOX_CALL QuellamClose(void* handle) {
  FakeVideo* video = Find(handle);
  LogCall("QuellamClose #%d", SerialOf(video));
  if (video == nullptr) return;
  const int serial = video->Serial();
  AcquireSRWLockExclusive(&g_videos_lock);
  g_videos->erase(video);
  ReleaseSRWLockExclusive(&g_videos_lock);
  // Closed from inside its own callback the object must outlive its thread: it is left.
  if (video->Close()) delete video;
  WriteLibraryLog("fennox: closed #" + std::to_string(serial));
}

}  // extern "C"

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

// Every call, one line each, into the file FENNOX_CALL_LOG names (call_log.h):
//   QuellamOpen url=fennox:clip?frames=3 mode=0 -> #1 @24
//   QuellamSetVolume #1 0.500 @24
// "#N" is the N-th video opened in the process; "#0" a call with a handle that is not open.
#define LOG(...) fake_call_log::LogCallTo(L"FENNOX_CALL_LOG", __VA_ARGS__)

namespace {

using fennox::FakeVideo;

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
  LOG("QuellamSetWriteLogCallback %s", callback != nullptr ? "set" : "cleared");
  g_log_callback.store(callback);
}

FENNOX_API void* FENNOX_CALL QuellamOpen(char* url, int mode, FennoxFrameCallback frame,
                                         FennoxEventCallback event, void* context) {
  const std::string shown = Printable(url);
  const fennox::ClipDescription clip = fennox::ParseClipUrl(url);
  if (clip.no_handle) {
    LOG("QuellamOpen url=%s mode=%d -> #0", shown.c_str(), mode);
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
    LOG("QuellamOpen url=%s mode=%d -> #0", shown.c_str(), mode);
    return nullptr;
  }
  LOG("QuellamOpen url=%s mode=%d -> #%d", shown.c_str(), mode, serial);
  WriteLibraryLog("fennox: open #" + std::to_string(serial) + " " + shown +
                  (clip.playable ? "" : " (not playable)"));
  return video;
}

FENNOX_API void FENNOX_CALL QuellamPlay(void* handle) {
  FakeVideo* video = Find(handle);
  LOG("QuellamPlay #%d", SerialOf(video));
  if (video != nullptr) video->Play();
}

FENNOX_API void FENNOX_CALL QuellamSetVolume(void* handle, float volume) {
  FakeVideo* video = Find(handle);
  LOG("QuellamSetVolume #%d %.3f", SerialOf(video), static_cast<double>(volume));
  if (video != nullptr) video->SetVolume(volume);
}

FENNOX_API void FENNOX_CALL QuellamSetPlaySpeed(void* handle, float speed) {
  FakeVideo* video = Find(handle);
  LOG("QuellamSetPlaySpeed #%d %.3f", SerialOf(video), static_cast<double>(speed));
  if (video != nullptr) video->SetSpeed(speed);
}

FENNOX_API void FENNOX_CALL QuellamSeek(void* handle, double position) {
  FakeVideo* video = Find(handle);
  LOG("QuellamSeek #%d %.3f", SerialOf(video), position);
  if (video != nullptr) video->Seek(position);
}

FENNOX_API void FENNOX_CALL QuellamPause(void* handle) {
  FakeVideo* video = Find(handle);
  LOG("QuellamPause #%d", SerialOf(video));
  if (video != nullptr) video->Pause();
}

FENNOX_API void FENNOX_CALL QuellamResume(void* handle) {
  FakeVideo* video = Find(handle);
  LOG("QuellamResume #%d", SerialOf(video));
  if (video != nullptr) video->Resume();
}

FENNOX_API void FENNOX_CALL QuellamClose(void* handle) {
  FakeVideo* video = Find(handle);
  LOG("QuellamClose #%d", SerialOf(video));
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

/*
 * Sorts each Fennox event text with ClassifyVideoEvent and acts on it from Fennox's threads, by
 * forwarding it as a note, reporting a stream failure or posting a message for the main thread;
 * frames go straight to the frame writer.
 */
#include "video_events.h"

#include <string>

#include "app/player_app.h"
#include "base/json_guard.h"
#include "helpers/json_util.h"
#include "trace/trace_log.h"

VideoEventAction ClassifyVideoEvent(const char* json) {
  ScopedJson root(cJSON_Parse(json));
  if (!root) return VideoEventAction::kForward;
  std::string type;
  JsonGetString(root.Get(), type, "", "type");
  if (type == "onPlayPrepare") {
    const cJSON* code = cJSON_GetObjectItem(root.Get(), "code");
    // A non-zero numeric code means failure; a missing or non-number code counts as prepared.
    if (cJSON_IsNumber(code) && code->valueint != 0) return VideoEventAction::kFailed;
    return VideoEventAction::kPreparedForward;
  }
  if (type == "onPlayCompleted") return VideoEventAction::kCompleted;
  return VideoEventAction::kForward;
}

void __cdecl LogCallback(int flush, const char* text) {
  if (text == nullptr) return;
  TraceLog(kTraceLevel, flush != 0, "%s", text);
}

int __cdecl VideoFrameCallback(void* context, char* pixels, int dim1, int dim2, int) {
  // Returns 0 whether or not a frame was written.
  if (context == nullptr || pixels == nullptr) return 0;
  static_cast<PlayerApp*>(context)->WriteFrame(dim1, dim2, pixels);
  return 0;
}

int __cdecl VideoEventCallback(void* context, char* json) {
  if (context == nullptr || json == nullptr) return 0;
  auto* app = static_cast<PlayerApp*>(context);
  switch (ClassifyVideoEvent(json)) {
    case VideoEventAction::kForward:
      app->NotifyEvent(json);
      break;
    case VideoEventAction::kPreparedForward:
      ::PostMessageW(app->Window(), WM_PLAY_PREPARED, 0, 0);
      app->NotifyEvent(json);
      break;
    case VideoEventAction::kFailed:
      app->NotifyStreamFailed();
      break;
    case VideoEventAction::kCompleted:
      ::PostMessageW(app->Window(), WM_PLAY_COMPLETED, 0, 0);
      break;
  }
  return 0;
}

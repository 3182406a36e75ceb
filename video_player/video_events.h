// The callbacks Quellam hands to Fennox. They run on Fennox's own threads, so they touch no
// field of the application: frames go through the framework's frame writer, events through
// its note sender, and everything the main thread must act on is posted to the app window.
#pragma once

#include <windows.h>

class PlayerApp;

// Posted to the app window (wParam 0, lParam 0).
constexpr UINT WM_PLAY_COMPLETED = 2024;
constexpr UINT WM_PLAY_PREPARED = 2025;

enum class VideoEventAction {
  kForward,           // sent to the library unchanged
  kPreparedForward,   // WM_PLAY_PREPARED, and sent unchanged
  kFailed,            // NOTE_STATUS -1, nothing forwarded
  kCompleted,         // WM_PLAY_COMPLETED, nothing forwarded
};

// What an event text from Fennox leads to. A text that is not JSON is forwarded.
VideoEventAction ClassifyVideoEvent(const char* json);

void __cdecl LogCallback(int flush, const char* text);
// context: the PlayerApp; with none, nothing happens.
int __cdecl VideoFrameCallback(void* context, char* pixels, int dim1, int dim2, int frame_number);
int __cdecl VideoEventCallback(void* context, char* json);

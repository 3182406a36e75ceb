// What the stand-in library "plays": a clip described entirely by its URL, so a test can ask
// for any size, length, rate or failure without a media file.
//
//   fennox:clip?frames=30&width=320&height=180&fps=30&fail=0&extra=0&nonjson=0&nohandle=0
//
//   frames    number of frames (0..100000)              default 30
//   width     first frame dimension, pixels (1..4096)  default 320
//   height    second frame dimension, pixels (1..4096) default 180
//   fps       frames per second at speed 1 (1..1000)    default 30
//   fail      "code" of "onPlayPrepare"; not 0 = the open failed, nothing plays   default 0
//   extra     an "onPlayProgress" event after every N-th frame (0: none)          default 0
//   nonjson   1: one event that is plain text, not JSON, when play starts         default 0
//   nohandle  1: QuellamOpen returns NULL                                          default 0
//
// Keys may come in any order; unknown keys are ignored. A URL of another form, or a value out
// of range, names media the library cannot play: the open reports kUnknownMediaCode.
#pragma once

#include <string>

namespace fennox {

constexpr int kUnknownMediaCode = 2;

struct ClipDescription {
  bool playable = false;
  int frames = 30;
  int width = 320;
  int height = 180;
  int fps = 30;
  int fail = 0;
  int extra = 0;
  bool non_json = false;
  bool no_handle = false;
};

// Never fails: an unplayable URL gives playable = false and the defaults otherwise (nohandle is
// still honoured when the query parses that far).
ClipDescription ParseClipUrl(const char* url);

}  // namespace fennox

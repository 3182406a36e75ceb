// What the stand-in decoder "plays": a live stream described by the query of its URL, so a
// test can ask for any size, rate, buffering or failure without a server.
//
//   zelnik:live?frames=50&width=160&height=90&fps=25&buffering=0,50,100&stats=10
//
//   frames     frames to deliver, then the stream goes quiet (0..100000)        default 50
//   width      first frame dimension (1..4096)                                   default 160
//   height     second frame dimension (1..4096)                                  default 90
//   fps        frames per second (1..1000)                                       default 25
//   buffering  "buffingPercentage" values sent before the first frame, "," apart default 100
//   loadfail   1: a "loadFailed" event instead of playing                        default 0
//   playfail   N > 0: a "playFailed" event after N frames, then nothing           default 0
//   stats      N > 0: "statistics" after every N-th frame, and "otherParameters"
//              and "statistics2" once at the start                               default 0
//   burst      N: N "onBuffering"/"stopBuffering" pairs back to back at the start default 0
//   nohandle   1: ff_open returns 0                                              default 0
//              2: ff_open announces a "loadFailed" event (on the caller's thread,
//                 before it returns) and returns 0 all the same
//   noise      N texts that are no JSON sent before anything else, as a decoder
//              that chatters (0..100000)                                         default 0
//   noisebytes the length of each (1..8388608)                                   default 100
//   opendelay  ms ff_open takes before it returns, the stream already running
//              (a slow network open; 0..10000)                                   default 0
//   lock       pull mode: how the stream's lock meets the P2P layer              default 1
//              0: pulls are made without the lock, so a pushed frame
//                 (ff_add_p2p_frame) or ff_get_buf_len never waits for a pull
//              1: the lock is held across the pull callbacks, as it is in
//                 ff_add_p2p_frame and ff_get_buf_len
//              2: as 1, and the first pull waits, holding the lock, until a
//                 pushed frame waits for it (other calls are let through
//                 meanwhile): with a layer that serves pulls under the lock
//                 it calls back with, the two hang every time, not by chance
//
// Only the part after the last "?" is read, so any URL (an http:// one too) may carry it.
// Unknown keys are ignored; values out of range take their bound. A pull-mode open names no
// stream (its URL is "file"): it plays the script in the environment variable
// ZELNIK_PULL_SCRIPT, "opendelay=400&fps=50" for example, when that is set.
#pragma once

#include <string>
#include <vector>

namespace zelnik_fake {

struct StreamScript {
  int frames = 50;
  int width = 160;
  int height = 90;
  int fps = 25;
  std::vector<int> buffering{100};
  bool load_fail = false;
  int play_fail = 0;
  int stats = 0;
  int burst = 0;
  int no_handle = 0;
  int noise = 0;
  int noise_bytes = 100;
  int open_delay_ms = 0;
  int lock = 1;
  bool detach_wait = false;
};

StreamScript ParseStreamScript(const char* url);

}  // namespace zelnik_fake

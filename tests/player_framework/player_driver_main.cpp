// Plays the client library's side of one session against a player program, to try a player
// by hand. Usage:
//   player_driver <player exe> <videoinfo JSON> [<command>[=<data>] ...]
// Starts the player with the library's command line, prints every note it sends (one line
// each), sends the commands in order once the player has announced its FrameLock ("Wait=<ms>"
// only listens for that long), then "Stop" unless that was the last command, and prints the
// frames read and the exit code. Exit code: the player's, or 2 when it could not be started.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "helpers/text_util.h"
#include "player_driver.h"

namespace {

using kit_test::DriverNote;
using namespace std::chrono_literals;

void Print(const DriverNote& n) {
  switch (n.id) {
    case NOTE_FRAME_EVENT:
      std::printf("FRAME_EVENT %s\n", ToNarrow(ParamWString(n.params, 1)).c_str());
      break;
    case NOTE_FRAME_MEMORY:
      std::printf("FRAME_MEMORY %s\n", ToNarrow(ParamWString(n.params, 1)).c_str());
      break;
    case NOTE_FRAME_MEMORY_CLOSED:
      std::printf("FRAME_MEMORY_CLOSED\n");
      break;
    case NOTE_NEW_FRAME:
      std::printf("NEW_FRAME\n");
      break;
    case NOTE_STATUS:
      std::printf("STATUS %d\n", ParamInt32(n.params, 1));
      break;
    case NOTE_EVENT_JSON:
      std::printf("EVENT %s\n", ParamString(n.params, 1).c_str());
      break;
    default:
      std::printf("NOTE %d (%zu params)\n", n.id, n.params.size());
      break;
  }
  std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: player_driver <player exe> <videoinfo JSON> [cmd[=data] ...]\n");
    return 2;
  }
  kit_test::PlayerDriver driver;
  if (!driver.HasPipes() || !driver.StartPlayer(argv[1], ToNarrow(argv[2]))) {
    std::fprintf(stderr, "cannot start %ls\n", argv[1]);
    return 2;
  }
  auto drain = [&](std::chrono::milliseconds quiet) {
    DriverNote n;
    while (driver.NextNote(n, quiet)) Print(n);
  };
  DriverNote first;
  if (driver.NextNote(first, 30s)) Print(first);

  std::string last;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = ToNarrow(argv[i]);
    const size_t eq = arg.find('=');
    last = arg.substr(0, eq);
    const std::string data = eq == std::string::npos ? "" : arg.substr(eq + 1);
    if (last == "Wait") {
      drain(std::chrono::milliseconds(std::atoi(data.c_str())));
      continue;
    }
    driver.Command(last, data);
    drain(300ms);
  }
  if (last != "Stop") driver.Command("Stop", "");
  int code = -1000;
  for (int waited = 0; code == -1000 && waited < 300; ++waited) {
    drain(100ms);
    code = driver.WaitExit(0);
  }
  drain(100ms);
  size_t whole = 0;
  const auto frames = driver.Frames();
  for (const kit_test::DriverFrame& f : frames) whole += f.pattern_ok ? 1 : 0;
  std::printf("frames read: %zu, test pattern intact: %zu\n", frames.size(), whole);
  std::printf("player exit code: %d\n", code);
  return code;
}

// Runs the test game on a script in a game folder beside the test and reads back what the
// game's listener received.
#pragma once

#include <string>
#include <vector>

namespace lorvex_test {

struct Frame {
  int dim1 = 0;
  int dim2 = 0;
  unsigned seq = 0;
  bool bytes_ok = false;
};

struct GameRun {
  int exit_code = -1;
  std::vector<std::string> lines;  // the whole log, in order

  // Listener calls of one kind, in order.
  std::vector<std::string> Messages() const;
  std::vector<int> Statuses() const;
  std::vector<Frame> Frames() const;
  // Events of "type" t (the raw JSON texts).
  std::vector<std::string> Events(const std::string& type) const;
  // (name, data) of every command the player echoed.
  std::vector<std::pair<std::string, std::string>> Commands() const;
  // The raw JSON text of member key of the start events' objects, e.g. "videoinfo".
  std::vector<std::string> StartMembers(const std::string& key) const;
  // Index of the first line that begins with prefix at or after from; -1 when none.
  int Find(const std::string& prefix, size_t from = 0) const;
  std::string Text() const;
};

// folder: a folder below the test's own holding test_game.exe and the library.
GameRun RunGame(const std::string& script, const wchar_t* folder = L"lorvex_e2e");

}  // namespace lorvex_test

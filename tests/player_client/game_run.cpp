/*
 * Runs test_game.exe as a child process on a script written into a fresh temporary folder. It
 * waits for the game within a scaled timeout, then loads the log file the game wrote into
 * GameRun::lines. The GameRun accessors reparse those lines on every call. Messages, Statuses and
 * Frames pick lines by their leading word, Events filters messages by their JSON "type", and
 * Commands and StartMembers read members of those events through Member.
 */
#include "game_run.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/json_guard.h"
#include "child_process.h"
#include "test_speed.h"

namespace lorvex_test {

namespace {

// The game waits for its players itself (kit_test::Scaled); this bound, around those waits, grows
// with them on a slower machine.
const DWORD kGameTimeoutMs = kit_test::Scaled(120000);

// A fresh folder per run: tests run in parallel.
std::wstring MakeRunFolder() {
  // The counter, combined with the process id and tick count, gives two runs in the same process
  // and the same tick different names.
  static std::atomic<int> counter{0};
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  wchar_t name[128];
  std::swprintf(name, 128, L"lorvex_game_%lu_%d_%lu", ::GetCurrentProcessId(), ++counter,
                ::GetTickCount());
  std::wstring folder = std::wstring(temp) + name;
  ::CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

// Returns a string member's text, any other member's unformatted JSON, or "" for invalid JSON or a
// missing key. An empty JSON string and a missing key therefore look alike. For example, key
// "videoinfo" of {"videoinfo":{"file":5}} gives {"file":5}.
std::string Member(const std::string& json, const char* key) {
  ScopedJson root(cJSON_Parse(json.c_str()));
  const cJSON* item = root ? cJSON_GetObjectItemCaseSensitive(root.Get(), key) : nullptr;
  if (item == nullptr) return "";
  if (cJSON_IsString(item)) return item->valuestring;
  char* text = cJSON_PrintUnformatted(item);
  std::string out = text != nullptr ? text : "";
  cJSON_free(text);
  return out;
}

}  // namespace

std::vector<std::string> GameRun::Messages() const {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    // "message " is 8 characters, so the rest of the line is the listener's JSON text.
    if (l.rfind("message ", 0) == 0) out.push_back(l.substr(8));
  }
  return out;
}

std::vector<int> GameRun::Statuses() const {
  std::vector<int> out;
  for (const auto& l : lines) {
    // atoi reads what follows the 7-character "status " prefix, and a non-numeric rest gives 0.
    if (l.rfind("status ", 0) == 0) out.push_back(std::atoi(l.c_str() + 7));
  }
  return out;
}

std::vector<Frame> GameRun::Frames() const {
  std::vector<Frame> out;
  for (const auto& l : lines) {
    Frame f;
    char bytes[8] = {};
    // A line counts as a frame only when all four fields parse. %3s takes at most three
    // characters, so "bytes=ok" sets bytes_ok and "bytes=bad" reads "bad" and clears it.
    if (std::sscanf(l.c_str(), "frame %dx%d seq=%u bytes=%3s", &f.dim1, &f.dim2, &f.seq,
                    bytes) == 4) {
      f.bytes_ok = std::string(bytes) == "ok";
      out.push_back(f);
    }
  }
  return out;
}

std::vector<std::string> GameRun::Events(const std::string& type) const {
  std::vector<std::string> out;
  for (const auto& m : Messages()) {
    if (Member(m, "type") == type) out.push_back(m);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> GameRun::Commands() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& m : Events("command")) out.emplace_back(Member(m, "name"), Member(m, "data"));
  return out;
}

std::vector<std::string> GameRun::StartMembers(const std::string& key) const {
  std::vector<std::string> out;
  for (const auto& m : Events("start")) out.push_back(Member(m, key.c_str()));
  return out;
}

// The index is returned as int so that -1 can mean none was found.
int GameRun::Find(const std::string& prefix, size_t from) const {
  for (size_t i = from; i < lines.size(); ++i) {
    if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

std::string GameRun::Text() const {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

GameRun RunGame(const std::string& script, const wchar_t* folder) {
  GameRun run;
  const std::wstring dir = MakeRunFolder();
  const std::wstring script_path = dir + L"\\script.txt";
  const std::wstring log_path = dir + L"\\game.log";
  {
    std::ofstream out(script_path.c_str(), std::ios::binary);
    out << script;
  }
  kit_test::ChildProcess game;
  const std::wstring exe = kit_test::ExeDir() + folder + L"\\test_game.exe";
  // Both paths are quoted because the temp folder may contain spaces. The script path and the log
  // path are the game's two arguments.
  if (!game.Start(exe, L"\"" + script_path + L"\" \"" + log_path + L"\"")) {
    // A failed start leaves exit_code at -1 and one error line, which Text shows in assertion
    // output.
    run.lines.push_back("error cannot start the test game");
    return run;
  }
  // The log is read whatever exit code Wait reports, so a game that overran still contributes the
  // lines it wrote.
  run.exit_code = game.Wait(kGameTimeoutMs);
  std::ifstream in(log_path.c_str(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) run.lines.push_back(line);
  // The log is closed before the deletes below. The folder goes last because RemoveDirectoryW
  // needs it empty.
  in.close();
  ::DeleteFileW(script_path.c_str());
  ::DeleteFileW(log_path.c_str());
  ::RemoveDirectoryW(dir.c_str());
  return run;
}

}  // namespace lorvex_test

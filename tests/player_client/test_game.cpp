// A stand-in for the game: loads the player client library from its own folder with
// LoadLibrary/GetProcAddress, as the real game does, runs a script of operations on the
// object and writes every listener call it receives, one line each.
//
//   test_game.exe SCRIPT [LOG]
//
// Without LOG the lines go to standard output only. Script lines (tokens split at blanks,
// "NULL" passes a null pointer, "#" starts a comment line):
//   create | create_null            CreateLorvex(&listener) / CreateLorvex(NULL)
//   play_live FILE JSON...          PlayLive; the rest of the line is the text
//   play_video URL...               PlayVideo; the rest of the line
//   play_live_url A|B|C|D|E|F|G|H|N PlayLiveUrl with the nine fields split at "|"
//   stop | release | pause | resume | refresh
//   invoke CMD DATA...              Invoke; DATA is the rest of the line
//   set_volume F | seek F | set_loop_count N | set_vbr NAME...
//   wait_message TEXT...            waits for an event holding TEXT, after the last one matched
//   wait_frames N                   waits until N frames have arrived in all
//   wait_status CODE                waits for OnPlayerStatus(CODE)
//   wait_released                   waits for OnPlayerReleased
//   kill_player                     ends every player process this game started
//   wait_players N                  waits until exactly N player processes run
//   wait_call_log TEXT...           waits for a line holding TEXT in the stream stand-ins'
//                                   call log (the file ZELNIK_CALL_LOG names)
//   sleep MS
//   frame_delay MS                  OnVideoFrame takes MS from now on, as a slow game's does
//   wait_players_within N MS        wait_players with MS (scaled) in place of the usual wait
//
// Log lines: "op <script line>", "message <json>", "status <code>", "released <thread>",
// "frame <dim1>x<dim2> seq=<n> bytes=<ok|bad>", "killed <n>", "timeout <script line>",
// "error <text>". <thread> is "worker" when the call came on another thread than the
// script's, else "game". Exit code: 0 when every wait was met, 2 otherwise, 3 when the
// library could not be used.
#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "game_abi.h"
#include "lorvex.h"
#include "test_frame_pattern.h"
#include "test_speed.h"

namespace {

// A player starting and answering takes longer on a slower machine (kit_test::Scaled).
const DWORD kWaitMs = kit_test::Scaled(30000);

std::wstring ExeFolder() {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L"\\/") + 1);
}

class Log {
 public:
  explicit Log(const wchar_t* path) {
    if (path != nullptr) file_ = ::_wfopen(path, L"wb");
  }
  ~Log() {
    if (file_ != nullptr) std::fclose(file_);
  }
  void Line(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
    if (file_ != nullptr) {
      std::fprintf(file_, "%s\n", text.c_str());
      std::fflush(file_);
    }
  }

 private:
  std::mutex mutex_;
  FILE* file_ = nullptr;
};

// Records every call and lets the script wait for them. The library reaches it through a
// hand-made table (game_abi.h), as it would reach a game built with another compiler.
class RecordingListener {
 public:
  RecordingListener(Log& log, DWORD game_thread) : log_(log), game_thread_(game_thread) {}

  void OnVideoFrame(int dim1, int dim2, const void* pixels) {
    if (frame_delay_ms_ > 0) ::Sleep(frame_delay_ms_);
    const size_t bytes = dim1 > 0 && dim2 > 0 ? size_t(dim1) * size_t(dim2) * 4 : 0;
    const auto* p = static_cast<const uint8_t*>(pixels);
    const bool ok = pixels != nullptr && bytes > 0 && kit_test::CheckTestFrame(p, bytes);
    char text[128];
    std::snprintf(text, sizeof text, "frame %dx%d seq=%u bytes=%s", dim1, dim2,
                  kit_test::TestFrameSeq(p, bytes), ok ? "ok" : "bad");
    Record(text, [&] { ++frames_; });
  }
  void OnPlayerMessage(const char* json) {
    const std::string text = json != nullptr ? json : "(null)";
    Record("message " + text, [&] { messages_.push_back(text); });
  }
  void OnPlayerStatus(int code) {
    Record("status " + std::to_string(code), [&] { statuses_.push_back(code); });
  }
  void OnPlayerReleased() {
    const bool worker = ::GetCurrentThreadId() != game_thread_;
    Record(std::string("released ") + (worker ? "worker" : "game"), [&] { released_ = true; });
  }

  bool WaitMessage(const std::string& part) {
    return Wait([&] {
      for (; message_cursor_ < messages_.size(); ++message_cursor_) {
        if (messages_[message_cursor_].find(part) != std::string::npos) {
          ++message_cursor_;
          return true;
        }
      }
      return false;
    });
  }
  bool WaitFrames(size_t n) { return Wait([&] { return frames_ >= n; }); }
  bool WaitStatus(int code) {
    return Wait([&] {
      for (; status_cursor_ < statuses_.size(); ++status_cursor_) {
        if (statuses_[status_cursor_] == code) {
          ++status_cursor_;
          return true;
        }
      }
      return false;
    });
  }
  bool WaitReleased() { return Wait([&] { return released_; }); }
  void SetFrameDelay(DWORD ms) { frame_delay_ms_ = ms; }

 private:
  template <typename F>
  void Record(const std::string& line, F&& update) {
    log_.Line(line);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      update();
    }
    changed_.notify_all();
  }
  template <typename P>
  bool Wait(P&& met) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), met);
  }

  Log& log_;
  const DWORD game_thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t frames_ = 0;
  std::vector<std::string> messages_;
  size_t message_cursor_ = 0;
  std::vector<int> statuses_;
  size_t status_cursor_ = 0;
  bool released_ = false;
  std::atomic<DWORD> frame_delay_ms_{0};
};

bool IsPlayerName(const wchar_t* name) {
  return ::lstrcmpiW(name, L"LorvexApp.exe") == 0 || ::lstrcmpiW(name, L"Quellam.exe") == 0;
}

// Player processes are the library's children, and the library runs inside this process
// (the system may start helpers of its own for it, such as a console host).
// Calls act(process id) for each; returns how many there are.
template <typename F>
int ForEachPlayer(F&& act) {
  int count = 0;
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snap, &entry); more; more = ::Process32NextW(snap, &entry)) {
    if (entry.th32ParentProcessID != ::GetCurrentProcessId() || !IsPlayerName(entry.szExeFile)) {
      continue;
    }
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    // An ended process may linger in the list while handles to it remain.
    if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
      act(process);
      ++count;
    }
    ::CloseHandle(process);
  }
  ::CloseHandle(snap);
  return count;
}

int KillPlayers() {
  return ForEachPlayer([](HANDLE process) {
    ::TerminateProcess(process, 9);
    ::WaitForSingleObject(process, 5000);
  });
}

int CountPlayers() {
  return ForEachPlayer([](HANDLE) {});
}

bool WaitPlayers(int n, DWORD wait_ms = kWaitMs) {
  const DWORD start = ::GetTickCount();
  while (CountPlayers() != n) {
    if (::GetTickCount() - start > wait_ms) return false;
    ::Sleep(50);
  }
  return true;
}

// The stand-ins' players append to the log while it is read: read whole, shared.
bool CallLogHolds(const std::string& text) {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetEnvironmentVariableW(L"ZELNIK_CALL_LOG", path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::string content;
  char chunk[4096];
  DWORD got = 0;
  while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) content.append(chunk, got);
  ::CloseHandle(file);
  return content.find(text) != std::string::npos;
}

bool WaitCallLog(const std::string& text) {
  const DWORD start = ::GetTickCount();
  while (!CallLogHolds(text)) {
    if (::GetTickCount() - start > kWaitMs) return false;
    ::Sleep(50);
  }
  return true;
}

const char* Arg(const std::string& token) { return token == "NULL" ? nullptr : token.c_str(); }

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(sep, start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

class Game {
 public:
  Game(Log& log, CreateLorvexProc create)
      : log_(log), create_(create), listener_(log, ::GetCurrentThreadId()) {}

  // false when a wait was not met.
  bool Run(const std::string& line) {
    std::istringstream in(line);
    std::string op;
    in >> op;
    std::string rest;
    std::getline(in >> std::ws, rest);
    std::string first = rest.substr(0, rest.find(' '));
    const std::string after =
        rest.find(' ') == std::string::npos ? std::string() : rest.substr(rest.find(' ') + 1);
    log_.Line("op " + line);

    if (op == "create" || op == "create_null") {
      player_ = game_abi::LorvexSlots(create_(op == "create" ? table_.listener() : nullptr));
      if (player_.object() == nullptr) log_.Line("error CreateLorvex returned NULL");
      return player_.object() != nullptr;
    }
    if (op == "wait_message") return Check(listener_.WaitMessage(rest), line);
    if (op == "wait_frames") return Check(listener_.WaitFrames(std::strtoul(rest.c_str(), nullptr, 10)), line);
    if (op == "wait_status") return Check(listener_.WaitStatus(std::atoi(rest.c_str())), line);
    if (op == "wait_released") return Check(listener_.WaitReleased(), line);
    if (op == "sleep") {
      ::Sleep(static_cast<DWORD>(std::atoi(rest.c_str())));
      return true;
    }
    if (op == "wait_players") return Check(WaitPlayers(std::atoi(rest.c_str())), line);
    if (op == "wait_players_within") {
      const DWORD ms = kit_test::Scaled(static_cast<DWORD>(std::atoi(after.c_str())));
      return Check(WaitPlayers(std::atoi(first.c_str()), ms), line);
    }
    if (op == "frame_delay") {
      listener_.SetFrameDelay(static_cast<DWORD>(std::atoi(rest.c_str())));
      return true;
    }
    if (op == "wait_call_log") return Check(WaitCallLog(rest), line);
    if (op == "kill_player") {
      log_.Line("killed " + std::to_string(KillPlayers()));
      return true;
    }
    if (player_.object() == nullptr) {
      log_.Line("error no object for: " + line);
      return false;
    }
    if (op == "play_live") {
      player_.PlayLive(std::atoi(first.c_str()), Arg(after));
    } else if (op == "play_video") {
      player_.PlayVideo(Arg(rest));
    } else if (op == "play_live_url") {
      std::vector<std::string> f = Split(rest, '|');
      f.resize(9);
      player_.PlayLiveUrl(Arg(f[0]), Arg(f[1]), Arg(f[2]), Arg(f[3]), Arg(f[4]), Arg(f[5]),
                           Arg(f[6]), Arg(f[7]), std::atoi(f[8].c_str()));
    } else if (op == "stop") {
      player_.Stop();
    } else if (op == "release") {
      player_.Release();
    } else if (op == "invoke") {
      player_.Invoke(Arg(first), Arg(after));
    } else if (op == "set_volume") {
      player_.SetVolume(std::strtof(rest.c_str(), nullptr));
    } else if (op == "seek") {
      player_.Seek(std::strtof(rest.c_str(), nullptr));
    } else if (op == "pause") {
      player_.Pause();
    } else if (op == "resume") {
      player_.Resume();
    } else if (op == "set_vbr") {
      player_.SetVbr(Arg(rest));
    } else if (op == "refresh") {
      player_.Refresh();
    } else if (op == "set_loop_count") {
      player_.SetLoopCount(std::atoi(rest.c_str()));
    } else {
      log_.Line("error unknown op: " + op);
      return false;
    }
    return true;
  }

 private:
  bool Check(bool met, const std::string& line) {
    if (!met) log_.Line("timeout " + line);
    return met;
  }

  Log& log_;
  CreateLorvexProc create_;
  RecordingListener listener_;
  game_abi::ListenerTable<RecordingListener> table_{listener_};
  game_abi::LorvexSlots player_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: test_game SCRIPT [LOG]\n");
    return 3;
  }
  Log log(argc > 2 ? argv[2] : nullptr);
  std::ifstream script(argv[1]);
  if (!script) {
    log.Line("error cannot read the script");
    return 3;
  }
  const wchar_t* dll = sizeof(void*) == 8 ? L"Lorvex64.dll" : L"Lorvex.dll";
  HMODULE library = ::LoadLibraryW((ExeFolder() + dll).c_str());
  if (library == nullptr) {
    log.Line("error cannot load the library: " + std::to_string(::GetLastError()));
    return 3;
  }
  auto create = reinterpret_cast<CreateLorvexProc>(
      reinterpret_cast<void*>(::GetProcAddress(library, "CreateLorvex")));
  if (create == nullptr) {
    log.Line("error no CreateLorvex export");
    return 3;
  }
  Game game(log, create);
  bool all_met = true;
  std::string line;
  while (std::getline(script, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (!game.Run(line)) {
      all_met = false;
      break;
    }
  }
  log.Line(all_met ? "end" : "end with failures");
  // A script may end while the object still runs and calls the listener: leave without
  // running destructors under its feet.
  std::fflush(stdout);
  ::ExitProcess(all_met ? 0 : 2);
}

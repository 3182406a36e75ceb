// A live player installation of its own for one test: LorvexApp.exe and the stand-in decoder
// and P2P libraries copied into a fresh folder (so "vxplayer.xml" and "ImageEnhancer.conf"
// beside it are the test's), with the decoder's call log and the player's trace lines.
#pragma once

#include <string>
#include <vector>

#include "live_test_env.h"

namespace live_test {

class LiveAppFolder {
 public:
  // program: the build's player copied in as LorvexApp.exe (a test build of it may stand in).
  explicit LiveAppFolder(const wchar_t* program = L"LorvexApp.exe");
  const std::wstring& Dir() const { return dir_.windows; }
  std::wstring Exe() const { return dir_.windows + L"LorvexApp.exe"; }
  bool WriteFile(const wchar_t* name, const std::string& text) const;
  // The decoder's call log of this test (ZELNIK_CALL_LOG, set for the players it starts).
  std::vector<std::string> DecoderCalls() const;
  // Lines of the decoder's log that begin with prefix.
  std::vector<std::string> DecoderCalls(const std::string& prefix) const;

 private:
  WorkFolder dir_;
};

// The players' shared trace log: LorvexApp.log in the user's player log folder.
std::wstring PlayerLogPath();

// The player's trace lines written by the running process pid (the shared LorvexApp log), from
// its command line on.
std::vector<std::string> PlayerTraceLines(unsigned long pid);

// VideoInfo with a play URL that points the player at web (host and report URL).
std::string PlayUrlVideoInfo(const WebServiceFake& web, int file, const std::string& extra = "");

}  // namespace live_test

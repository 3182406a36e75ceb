// A private Fennox call log for one test: names a fresh file in FENNOX_CALL_LOG (inherited by
// every process the test starts) and reads it back.
#pragma once

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace kit_test {

struct FennoxCall {
  std::string text;    // the call as logged, without the thread
  std::string thread;  // " @<id>" of the thread that made it
  bool StartsWith(const std::string& prefix) const { return text.rfind(prefix, 0) == 0; }
};

class FennoxCallLog {
 public:
  FennoxCallLog() {
    static LONG counter = 0;
    wchar_t dir[MAX_PATH];
    ::GetTempPathW(MAX_PATH, dir);
    wchar_t name[MAX_PATH + 80];
    std::swprintf(name, MAX_PATH + 80, L"%lsfennox_calls_%lu_%lu_%ld.log", dir,
                  ::GetCurrentProcessId(), ::GetTickCount(), ::InterlockedIncrement(&counter));
    path_ = name;
    ::DeleteFileW(path_.c_str());
    ::SetEnvironmentVariableW(L"FENNOX_CALL_LOG", path_.c_str());
  }
  ~FennoxCallLog() {
    ::SetEnvironmentVariableW(L"FENNOX_CALL_LOG", nullptr);
    ::DeleteFileW(path_.c_str());
  }
  FennoxCallLog(const FennoxCallLog&) = delete;
  FennoxCallLog& operator=(const FennoxCallLog&) = delete;

  std::vector<FennoxCall> Read() const {
    std::vector<FennoxCall> calls;
    std::ifstream in(path_.c_str());
    std::string line;
    while (std::getline(in, line)) {
      const size_t at = line.rfind(" @");
      calls.push_back({line.substr(0, at), at == std::string::npos ? "" : line.substr(at)});
    }
    return calls;
  }
  // Just the texts, for comparing whole sequences.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const FennoxCall& c : Read()) texts.push_back(c.text);
    return texts;
  }
  size_t Count(const std::string& prefix) const {
    size_t n = 0;
    for (const FennoxCall& c : Read()) n += c.StartsWith(prefix) ? 1 : 0;
    return n;
  }
  const std::wstring& Path() const { return path_; }

 private:
  std::wstring path_;
};

}  // namespace kit_test

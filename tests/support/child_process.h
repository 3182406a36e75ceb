// Starts a program that sits beside the running test and keeps its process handle.
#pragma once

#include <windows.h>

#include <string>

#include "base/scoped_handle.h"

namespace kit_test {

// Folder of the running executable, ending in a backslash.
std::wstring ExeDir();

class ChildProcess {
 public:
  // Runs ExeDir() + exe with the given argument text; false when it cannot start.
  bool Start(const std::wstring& exe, const std::wstring& args, bool hide_console = true);
  // Waits for the exit; returns the exit code, or -1000 on time-out.
  int Wait(DWORD timeout_ms);
  void Kill();
  DWORD Pid() const { return pid_; }
  HANDLE Handle() const { return process_.Get(); }

  ~ChildProcess() { Kill(); }

 private:
  kit::ScopedHandle process_;
  DWORD pid_ = 0;
};

}  // namespace kit_test

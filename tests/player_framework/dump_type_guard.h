// Serialises the tests that switch the "DumpType" registry value with the tests whose players
// write dumps: every test process of a build shares one Wine prefix and so one registry, and a
// full-memory dump taken by accident is many times slower than a normal one.
#pragma once

#include <windows.h>

namespace kit_test {

class DumpTypeGuard {
 public:
  DumpTypeGuard() : mutex_(::CreateMutexW(nullptr, FALSE, L"Local\\KitTestDumpTypeSwitch")) {
    if (mutex_ != nullptr) ::WaitForSingleObject(mutex_, 300000);
  }
  ~DumpTypeGuard() {
    if (mutex_ != nullptr) {
      ::ReleaseMutex(mutex_);
      ::CloseHandle(mutex_);
    }
  }
  DumpTypeGuard(const DumpTypeGuard&) = delete;
  DumpTypeGuard& operator=(const DumpTypeGuard&) = delete;

 private:
  HANDLE mutex_;
};

}  // namespace kit_test

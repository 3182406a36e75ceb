// Puts the stand-in browser control under the system control's class id in this Wine prefix's
// HKLM\Software\Classes for the lifetime of the object, then gives the previous entry back.
// Only ever used inside a test's throw-away prefix.
#pragma once

#include <windows.h>

#include <string>

namespace webview_test {

class ScopedFakeControl {
 public:
  explicit ScopedFakeControl(const std::wstring& dll_path);
  ~ScopedFakeControl();
  ScopedFakeControl(const ScopedFakeControl&) = delete;
  ScopedFakeControl& operator=(const ScopedFakeControl&) = delete;
  bool Ok() const { return ok_; }

 private:
  struct Saved {
    bool present = false;
    std::wstring text;
  };
  bool ok_ = false;
  bool key_existed_ = false;
  Saved server_, threading_;
};

}  // namespace webview_test

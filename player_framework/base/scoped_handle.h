// RAII owners for the Win32 handles the framework keeps.
#pragma once

#include <windows.h>

namespace kit {

// Kernel handles. Two invalid values exist in Win32 (NULL from CreateEvent/OpenProcess,
// INVALID_HANDLE_VALUE from CreateFile/CreateNamedPipe); both read as "no handle".
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE h) : h_(h) {}
  ~ScopedHandle() { Close(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& other) noexcept : h_(other.Take()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) Reset(other.Take());
    return *this;
  }

  static bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  bool IsValid() const { return IsValid(h_); }
  explicit operator bool() const { return IsValid(); }
  HANDLE Get() const { return h_; }
  HANDLE Take() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void Reset(HANDLE h = nullptr) {
    Close();
    h_ = h;
  }
  void Close() {
    if (IsValid(h_)) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace kit

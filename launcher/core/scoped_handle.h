// Owner of one kernel handle (both NULL and INVALID_HANDLE_VALUE mean none).
#pragma once

#include <windows.h>

// Move-only owner. A moved-from object holds null, so its destructor closes nothing and a handle
// is closed exactly once.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      // Closes this object's own handle before taking the other's.
      Reset(other.h_);
      other.h_ = nullptr;
    }
    return *this;
  }

  bool Valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  explicit operator bool() const { return Valid(); }
  HANDLE Get() const { return h_; }
  // Closes only a valid handle, so null and INVALID_HANDLE_VALUE are never passed to CloseHandle.
  void Reset(HANDLE h = nullptr) {
    if (Valid()) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

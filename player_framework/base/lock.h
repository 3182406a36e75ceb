// Critical-section lock and its scope guards.
#pragma once

#include <windows.h>

// A re-entrant lock: the pipe lock is taken again by SendMessage while its caller holds it.
class CriticalSection {
 public:
  CriticalSection() { ::InitializeCriticalSection(&cs_); }
  ~CriticalSection() { DeleteLock(&cs_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter() { ::EnterCriticalSection(&cs_); }
  void Leave() { ::LeaveCriticalSection(&cs_); }
  CRITICAL_SECTION* Native() { return &cs_; }

  // Deletes a critical section; kept as a free function for owners that undo a
  // half-finished construction by hand.
  static void DeleteLock(CRITICAL_SECTION* cs) { ::DeleteCriticalSection(cs); }

 private:
  CRITICAL_SECTION cs_;
};

inline void DeleteLock(CRITICAL_SECTION* cs) { CriticalSection::DeleteLock(cs); }

// Holds a lock for the rest of the scope; ScopedLeave releases it early on every way out.
class ScopedLock {
 public:
  explicit ScopedLock(CriticalSection& cs) : cs_(&cs) { cs_->Enter(); }
  ~ScopedLock() { ScopedLeave(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  void ScopedLeave() {
    if (cs_ != nullptr) {
      cs_->Leave();
      cs_ = nullptr;
    }
  }

 private:
  CriticalSection* cs_;
};

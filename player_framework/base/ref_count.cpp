#include "base/ref_count.h"

int RefCount::AddRef() {
  ScopedLock guard(lock_);
  return ++count_;
}

int RefCount::Release() {
  int now;
  {
    ScopedLock guard(lock_);
    now = --count_;
  }
  // Deleted outside the lock: the lock is a member and dies with the object.
  if (now == 0) delete this;
  return now;
}

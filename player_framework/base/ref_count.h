// Base of objects shared between threads and freed by their last holder.
#pragma once

#include "base/lock.h"

class RefCount {
 public:
  RefCount() = default;
  virtual ~RefCount() = default;
  RefCount(const RefCount&) = delete;
  RefCount& operator=(const RefCount&) = delete;

  // The creator calls AddRef for itself too: a new object starts at 0.
  virtual int AddRef();
  // Returns the new count. At 0 the object is gone; a Release on a never-added object
  // returns -1 and frees nothing, since nobody holds it yet.
  virtual int Release();

 private:
  CriticalSection lock_;
  int count_ = 0;
};

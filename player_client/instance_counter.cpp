/*
 * Hands out ids from 1, each incremented under one process-wide lock.
 */
#include "instance_counter.h"

#include "base/lock.h"

namespace {

CriticalSection& CounterLock() {
  static CriticalSection lock;
  return lock;
}

int g_last_id = 0;

}  // namespace

int NextInstanceId() {
  ScopedLock guard(CounterLock());
  return ++g_last_id;
}

#include "sequence_id.h"

#include <cstdint>

#include "base/lock.h"

namespace {
CriticalSection& SequenceLock() {
  static CriticalSection lock;
  return lock;
}
int32_t g_sequence = 10000;
}  // namespace

int NextSequenceId() {
  ScopedLock lock(SequenceLock());
  // Wrapping is computed unsigned: signed overflow would be undefined.
  g_sequence = static_cast<int32_t>(static_cast<uint32_t>(g_sequence) + 1u);
  return g_sequence;
}

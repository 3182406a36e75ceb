// Work for the task thread: Run there, then OnDone on the main thread. Reference counted so
// the queue, the running thread and the completion message can each hold the task.
#pragma once

#include "base/ref_count.h"

class Task : public RefCount {
 public:
  virtual void Run() = 0;
  virtual void OnDone() {}
};

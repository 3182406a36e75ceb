// Work for the task thread: Run there, then OnDone on the main thread. Reference counted so
// the queue, the running thread and the completion message can each hold the task.
#pragma once

#include <string>

#include "base/ref_count.h"

class Task : public RefCount {
 public:
  virtual void Run() = 0;
  virtual void OnDone() {}
};

// One trace report, sent on the task thread so no HTTP request blocks the session.
class SendSimpleLogTask : public Task {
 public:
  explicit SendSimpleLogTask(const char* text) : text_(text != nullptr ? text : "") {}
  void Run() override;
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

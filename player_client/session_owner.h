// What a session (LorvexIPC) needs of the player object that made it: the object's work queue,
// for what its player sends. The session reaches its owner through this alone, so it names
// nothing above itself; the owner keeps its own count of the sessions it holds.
#pragma once

#include <memory>

#include "work_item.h"

class SessionOwner {
 public:
  // Any thread. Takes ownership of the item.
  virtual void PushWorkItem(std::unique_ptr<WorkItem> item) = 0;

 protected:
  ~SessionOwner() = default;
};

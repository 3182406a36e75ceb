// What a session (LorvexIPC) needs of the player object that made it: a hold on the object
// for as long as the session lives, and the object's work queue for what its player sends.
// The session reaches its owner through this alone, so it names nothing above itself.
#pragma once

#include <memory>

#include "work_item.h"

class SessionOwner {
 public:
  // Worker thread, when the session is made: the object stays until the hold is given back.
  virtual void HoldForSession() = 0;
  // The session's end: gives the hold back. It reaches the object's worker as a Release item.
  virtual void ReleaseForSession() = 0;
  // Any thread. Takes ownership of the item.
  virtual void PushWorkItem(std::unique_ptr<WorkItem> item) = 0;

 protected:
  ~SessionOwner() = default;
};

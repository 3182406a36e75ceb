#include "event_dispatcher.h"

#include <utility>

namespace qzview {

int32_t EventDispatcher::AddEventListener(const std::string& event, EventListener listener) {
  const int32_t id = next_id_++;
  listeners_[event][id] = std::move(listener);
  return id;
}

bool EventDispatcher::RemoveEventListener(const std::string& event, int32_t id) {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return false;
  return it->second.erase(id) == 1;  // an emptied event keeps its entry
}

void EventDispatcher::RemoveAllListeners() {
  listeners_.clear();
  next_id_ = 1;
}

void EventDispatcher::DispatchEvent(const std::string& event, const ParamMap& params) {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  for (const auto& entry : it->second) {
    // A copy, so a listener that replaces itself does not destroy the callable it runs in.
    EventListener listener = entry.second;
    listener(params);
  }
}

}  // namespace qzview

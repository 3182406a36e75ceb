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
  // A snapshot: a listener may remove itself or others, or empty the whole table, while the
  // event is passed on, which would free the node the loop stands on. Each listener runs on
  // its own copy, so one that replaces itself does not destroy the callable it runs in.
  const std::map<int32_t, EventListener> listeners = it->second;
  for (const auto& entry : listeners) entry.second(params);
}

}  // namespace qzview

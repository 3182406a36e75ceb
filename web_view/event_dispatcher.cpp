#include "event_dispatcher.h"

#include <utility>
#include <vector>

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
  ++generation_;
}

void EventDispatcher::DispatchEvent(const std::string& event, const ParamMap& params) {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  // The page rule: a listener removed during the dispatch does not run (it may stand on state
  // its owner has torn down), one added runs from the next dispatch on. So the walk goes over
  // the ids present when it began, and each is looked up again before it runs; nodes are
  // never held across a call, as a listener may free them. Within one generation an id is
  // never handed out twice; a reset of the table starts a new one and ends the walk.
  std::vector<int32_t> ids;
  ids.reserve(it->second.size());
  for (const auto& entry : it->second) ids.push_back(entry.first);
  const uint64_t generation = generation_;
  for (const int32_t id : ids) {
    if (generation_ != generation) return;
    const auto event_it = listeners_.find(event);
    if (event_it == listeners_.end()) return;
    const auto listener_it = event_it->second.find(id);
    if (listener_it == event_it->second.end()) continue;
    // A copy: a listener that removes itself must not destroy the callable it runs in.
    const EventListener listener = listener_it->second;
    listener(params);
  }
}

}  // namespace qzview

// The page's named events and the listeners the view registers for them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "text_utils.h"

namespace qzview {

using EventListener = std::function<void(const ParamMap&)>;

class EventDispatcher {
 public:
  // Returns the new listener's id; ids come from one counter for every event.
  int32_t AddEventListener(const std::string& event, EventListener listener);
  bool RemoveEventListener(const std::string& event, int32_t id);
  void RemoveAllListeners();
  // Calls the event's listeners in id order. A listener removed by an earlier one during the
  // same dispatch does not run; one added during it runs from the next dispatch on.
  void DispatchEvent(const std::string& event, const ParamMap& params);

 private:
  std::map<std::string, std::map<int32_t, EventListener>> listeners_;
  int32_t next_id_ = 1;
  // Advanced by RemoveAllListeners, which lets ids repeat: a dispatch under way stops there.
  uint64_t generation_ = 0;
};

}  // namespace qzview

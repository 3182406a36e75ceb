/*
 * Keeps one process-wide map from priority-class names to their values. BuildPriorityClassTable
 * fills it, and PriorityClassTable and LookupPriorityClass only read it, so a lookup made before
 * the build finds nothing.
 */
#include "app/player_app.h"

namespace {

// The map is a function-local static, so it exists on first use whatever order statics are
// constructed in.
PriorityClassMap& Table() {
  static PriorityClassMap table;
  return table;
}

}  // namespace

void BuildPriorityClassTable() {
  PriorityClassMap& t = Table();
  t["ABOVE_NORMAL_PRIORITY_CLASS"] = 0x8000;
  t["BELOW_NORMAL_PRIORITY_CLASS"] = 0x4000;
  t["HIGH_PRIORITY_CLASS"] = 0x80;
  t["IDLE_PRIORITY_CLASS"] = 0x40;
  t["NORMAL_PRIORITY_CLASS"] = 0x20;
  t["PROCESS_MODE_BACKGROUND_BEGIN"] = 0x100000;
  t["PROCESS_MODE_BACKGROUND_END"] = 0x200000;
  t["REALTIME_PRIORITY_CLASS"] = 0x100;
}

const PriorityClassMap& PriorityClassTable() { return Table(); }

bool LookupPriorityClass(const std::string& name, DWORD& value) {
  const auto it = Table().find(name);
  if (it == Table().end()) return false;
  value = it->second;
  return true;
}

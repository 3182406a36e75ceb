// The roll-back of a replacement that a run left cut short. Used by backup_interrupted.cpp.
#pragma once

#include <string>

namespace backup_detail {

// Every parked file goes back over whatever was copied in its place, below the recorded target
// folder (relative to the installation). False when one did not go back.
bool RollBackReplace(const std::wstring& recorded_target);

}  // namespace backup_detail

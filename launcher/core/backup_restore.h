// The end of a restore that a run left cut short. Used by backup_interrupted.cpp.
#pragma once

namespace backup_detail {

// Moves in the copies the restore had not moved yet, from the list of the backup in place.
// False, with every installed file it had parked put back, when a copy cannot move in.
bool FinishRestore();

}  // namespace backup_detail

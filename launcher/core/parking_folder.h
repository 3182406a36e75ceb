// "backuptemp", where a swap parks the files it moves out of the way, and the dated folders that
// keep parked files which could not go back. Used by backup_*.cpp only.
#pragma once

#include <string>

namespace backup_detail {

// True when anything but empty folders lies below folder (links count: they are never walked).
bool FolderHoldsFiles(const std::wstring& folder);

// A fresh, empty parking folder. A swap cut short is ended first; leftovers without a record
// (an earlier launcher's) are kept, never deleted.
bool PrepareParking(const std::wstring& parking);
// After a failed swap whose files all went back: whatever is still parked stays on disk under a
// kept name.
void CloseParkingAfterFailure(const std::wstring& parking);
// After a successful swap the parked files are the replaced originals and have to go.
void DeleteParkingAfterSuccess(const std::wstring& parking);
// Renames a parking folder that still holds files to a dated name that no step clears.
bool KeepParkedFiles(const std::wstring& parking);

}  // namespace backup_detail

// The copy of the game's data folders in "TmpPatch\OrgPatch" once their originals may be gone.
// A record beside the copy, on disk before the first original is deleted, says the copy may be
// the only one: no repair drops it before the data folders are back in place, whether the run
// that cleared them failed, or was killed.
#pragma once

#include <string>

// The four data folders below "Documents", always in this order.
extern const wchar_t* const kGameDataFolders[4];

// Writes the record (flushed). The copy must be complete and on disk.
bool MarkOriginalDataPending();
// True while the record is there.
bool OriginalDataPending();
// Drops the record: the data folders hold data of their own again, put back or newly
// installed. False when it stays.
bool ReleaseOriginalData();
// Makes each data folder what its copy is: what the copy does not hold is deleted, the copy's
// files are copied over and flushed, a folder missing from the copy was not there and goes.
// A file that cannot be replaced but already holds the copy's bytes counts as put back (a file
// the clearing could not delete). Drops the record only when every item went back; false, with
// the record and the copy kept, otherwise, and without the record (no complete copy to go by).
bool RestoreOriginalData();

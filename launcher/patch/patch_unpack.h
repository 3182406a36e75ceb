// Patch unpacking into "TmpPatch\<version>", merging into "TmpPatch\All", backup of the data
// folders to "TmpPatch\OrgPatch", and game-data clearing. No messages: results only. A step
// fails when any of its items failed.
#pragma once

#include <string>

#include "extract_progress.h"
#include "patch_download.h"

// Extracts each selected archive (oldest first), then the full package when its probe
// succeeded. True when at least one was extracted and every one was, whole.
bool UnpackPatches(SelectedPatches& selected, bool UseV2Packages);
// The unpack step's progress: entries + 1 at the last call, archives opened in the process,
// and the step's share of the progress bar.
int GetUnzipTotal();
int GetUnzipCount();
float GetUnzipShare();
// Copies the unpacked folders, oldest first and the full package last, into "All". True when
// at least one was copied and every one was, whole.
bool MergePatches(SelectedPatches& selected, bool UseV2Packages);

// Copies source into destination (created when missing), replacing files. Copies everything it
// can and returns false when any file, at any depth, could not be copied, or a folder could not
// be listed to its end. A missing or empty source is true and creates nothing.
bool CopyDirectory(const std::wstring& source, const std::wstring& destination);
// CopyDirectory, returning only once every copied file is on the disk, not only in its cache.
bool CopyDirectoryToDisk(const std::wstring& source, const std::wstring& destination);
// Deletes the folder with all it holds (read-only files too), then creates it again.
bool ResetDirectory(const std::wstring& folder);
// Empties "TmpPatch" and creates it with its folder "All". False, touching nothing, while
// "OrgPatch" holds the only copy of data folders not back in place (original_data.h), and false
// when what is there cannot all be deleted.
bool ResetTmpPatch();
// Copies "Documents\{pkres,subver,patch_cache,qatools}" into "TmpPatch\OrgPatch", flushes the
// copies and records that the copy may now be the only one; false when any file could not be
// copied or flushed (missing folders have nothing to copy).
bool BackupOriginalData();
// Deletes those four data folders, read-only files too; false at the first one that does not go
// completely.
bool ClearGameData();

// Posts WM_UNZIP_PROGRESS to ProgressWindow.
void OnUnzipProgress(int zero, int done, int total);
// Archive and destination as UTF-8 paths.
bool UnzipToDirectory(const std::string& archive, const std::string& destination,
                      ExtractProgressFn progress);

// Patch download and the progress protocol between the engine (repair worker thread) and the
// repair dialog: five posted messages that carry no counts, and counters the dialog reads
// through the getters when a message arrives.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "patch_list.h"

#define WM_DOWNLOAD_PROGRESS (WM_USER + 1)  // wParam: percent of the current transfer
#define WM_UNZIP_PROGRESS (WM_USER + 2)     // wParam: (written / files in archive) * 100
#define WM_UNZIP_COUNT (WM_USER + 3)        // before each selected archive is extracted
#define WM_DOWNLOAD_COUNT (WM_USER + 4)     // before each download
#define WM_DOWNLOAD_START (WM_USER + 5)     // once per DownloadPatches, before any download

// The entries a repair downloads, newest first; owned by the caller and passed on to the
// unpack and merge steps.
using SelectedPatches = std::vector<PatchEntry>;

// Chooses the archives of PatchList, downloads them into "TmpPatch" oldest first, then the
// full package when the server answers its probe. True when at least one download was made
// and every chosen archive arrived. Expects PatchList fetched, LastFinishedVersion read,
// "TmpPatch" present.
bool DownloadPatches(SelectedPatches& selected, bool UseV2Packages);

int GetDownloadTotal();
int GetDownloadCount();
float GetDownloadShare();

// The full package of the newest listed entry: version text ("3.14.7" gives "3.14.1"), file
// name and URL. False when PatchList is empty.
struct FullPackage {
  std::wstring Version;
  std::wstring FileName;
  std::wstring Url;
};
bool GetFullPackage(bool UseV2Packages, FullPackage& out);

// The archive's file name: the text of a URL after its last "/" (all of it when there is none).
std::wstring ArchiveFileName(const std::wstring& file_url);

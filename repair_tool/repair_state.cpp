/*
 * Definitions of the state shared by the dialog and the worker. RepairState starts at -1, which is
 * not kNothingToRepair.
 */
#include "repair_state.h"

HINSTANCE AppInstance = nullptr;
HBRUSH DialogBrush = nullptr;
HPEN FramePen = nullptr;
std::atomic<int> RepairState{-1};
int ProgressBase = 0;
bool DownloadDoneLatch = false;
bool UnzipDoneLatch = false;
int LastShownDelta = 0;
const wchar_t LatestVersionText[] = L"未知";
std::atomic<bool> RepairRunning{false};
bool UseV2Packages = false;

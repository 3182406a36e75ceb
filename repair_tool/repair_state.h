// State of the repair tool shared by the dialog thread and the repair worker.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

// Dialog 102 and its controls.
enum : int {
  IDD_REPAIR = 102,
  IDI_REPAIR = 200,
  IDC_PROGRESS = 1001,
  IDC_LATEST_VERSION = 1002,
  IDC_STATUS = 1003,
  IDC_LATEST_VERSION_LABEL = 1004,
  IDC_MESSAGE = 1005,
  IDC_ACTION_BUTTON = 1006,
  IDC_DOWNLOAD_COUNT = 1007,
  IDC_DOWNLOAD_SPEED = 1008,
};

// The worker's own bar steps: wParam the points to add, lParam kRepairFinished on the last one.
// Posted, never sent, so that they queue behind the patch engine's progress messages from the
// same thread: a sent message would be handled before those and the unpack step's "bar to 90"
// could then overwrite the worker's later steps.
// lParam kRepairCanRetry (wParam 0): the worker gave up before it touched anything, and the
// dialog offers the repair again.
constexpr UINT WM_REPAIR_STEP = WM_APP + 1;
constexpr LPARAM kRepairFinished = 1;
constexpr LPARAM kRepairCanRetry = 2;

// RepairState value with nothing left to repair: the action button starts the game.
constexpr int kNothingToRepair = 4;

extern HINSTANCE AppInstance;
extern HBRUSH DialogBrush;
extern HPEN FramePen;
extern std::atomic<int> RepairState;
// Bar position reached by completed steps; only the dialog thread touches it.
extern int ProgressBase;
extern bool DownloadDoneLatch;
extern bool UnzipDoneLatch;
extern int LastShownDelta;
extern const wchar_t LatestVersionText[];
// Set from the click that starts a worker until that worker has ended: the dialog refuses to
// close meanwhile, since a close mid-copy would end the process with the data folders half
// refilled.
extern std::atomic<bool> RepairRunning;

// Chooses the ".2" packages and the tagged game start; nothing in the repair tool sets it.
extern bool UseV2Packages;

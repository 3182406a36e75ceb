#include "launcher.h"

#include <windows.h>

#include "backup.h"
#include "foreground_box.h"
#include "game_launch.h"
#include "game_process.h"
#include "install_dir.h"
#include "installation_lock.h"
#include "original_data.h"
#include "self_repair.h"
#include "version_file.h"

const wchar_t kSwitchLaunchArgument[] = L"__QZULVO_SWITCH_LAUNCH__";
const wchar_t kClearRepairArgument[] = L"__QZULVO_CLEAR_INDEPENDENT_REPAIR__";

namespace {

void ShowIntegrityFailure() {
  ForegroundMessageBox(L"校验资源完整性失败，请重新安装客户端", L"确定", MB_OK);
}

void ShowMissingComponent() {
  ForegroundMessageBox(L"程序运行缺失必须组件，确认进行程序自我修复", nullptr, MB_OK);
}

// The update and the seeding take their files from "Documents". A repair cut short while it
// refilled the data folders leaves them half new, with the record that "TmpPatch\OrgPatch"
// holds their only whole copy: a file cut short there would be installed and recorded with the
// new version, and no later repair would see a difference. The old data go back first; while
// they cannot, nothing is taken from "Documents" and the next start or repair tries again.
void InstallFromDocuments() {
  if (OriginalDataPending() && !RestoreOriginalData()) {
    ::OutputDebugStringW(
        L"qzLauncher: the data folders of Documents are not back from a repair cut short; "
        L"no client file is installed from them\n");
    return;
  }
  UpdateClientFiles();
  SeedHashRes();
}

// The steps that act on the installation's records, each road as its mode chooses. False when
// the launcher stops there and starts nothing.
bool PrepareInstallation(const std::wstring& mode) {
  // An update cut short may have parked "qzmain.exe" or "D3DCompiler_43.dll" in "backuptemp":
  // what it left on disk is ended first (parked files put back, or a restore finished), so the
  // check below sees the installation as the launcher left it whole. Files that are missing for
  // any other reason are not put back here.
  if (InterruptedWorkPending()) FinishInterruptedWork();
  if (!CheckRequiredFiles(true)) {
    ShowIntegrityFailure();
    return false;
  }

  if (mode == kSwitchLaunchArgument) {
    if (!TerminateRunningGame()) return false;
    InstallFromDocuments();
    if (!EnsureDbgHelp()) {
      ShowMissingComponent();
      SelfRepair();
    }
  } else if (mode == kClearRepairArgument) {
    if (!TerminateRunningGame()) return false;
    SelfRepair();
  } else if (EnsureDbgHelp()) {
    InstallFromDocuments();
  } else {
    ShowMissingComponent();
    if (!TerminateRunningGame()) return false;
    SelfRepair();
  }
  return true;
}

}  // namespace

std::wstring LauncherArguments(const wchar_t* command_line) {
  if (!command_line) return std::wstring();
  const wchar_t* p = command_line;
  // The program path ends at its closing quote when quoted, else at the first blank.
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p == L'"') ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

int RunLauncher(const std::wstring& arguments) {
  InitLauncherDirectory();
  // A number may follow the mode argument; it has never meant anything.
  const std::wstring mode = FirstToken(arguments);

  // Users click again when nothing shows, and the launcher has no window: a second launcher
  // waits here until the first has done its update, then finds it done and only starts the
  // game. While a repair runs it owns the data folders and the records: the launcher leaves the
  // installation alone and starts no game into a half-refilled installation; the repair starts
  // the game itself when it is done.
  InstallationLock lock;
  LockResult locked = lock.AcquireForLauncher(0);
  if (locked == LockResult::kTimedOut) {
    ::OutputDebugStringW(L"qzLauncher: another launcher is updating this installation; waiting\n");
    locked = lock.AcquireForLauncher(LauncherLockWaitMs());
  }
  switch (locked) {
    case LockResult::kRepairRunning:
      ::OutputDebugStringW(
          L"qzLauncher: the repair tool is repairing this installation; nothing is touched and "
          L"no game is started\n");
      return 0;
    case LockResult::kTimedOut:
      ::OutputDebugStringW(
          L"qzLauncher: another launcher kept this installation for the whole wait; nothing is "
          L"touched and no game is started\n");
      return 0;
    case LockResult::kAcquired:
      break;
  }
  if (!PrepareInstallation(mode)) return 0;
  // A repair asked for the installation while this launcher had it: it waits for the lock, and
  // would meet the game after minutes of downloading and fail. The repair offers the game
  // itself once it is done. The lock is held until the game is created, so that a repair that
  // asks after this look waits until then and finds the game already running, as when the user
  // started it earlier.
  if (InstallationLock::RepairAsked()) {
    ::OutputDebugStringW(
        L"qzLauncher: the repair tool waits to repair this installation; no game is started\n");
    return 0;
  }
  LaunchGame(arguments);
  return 0;
}

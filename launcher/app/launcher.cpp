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

// Takes the installation's lock for this launcher. False when it must leave the installation
// alone and start nothing: a repair runs, or another launcher kept the lock for the whole wait.
bool AcquireInstallation(InstallationLock& lock) {
  // Users click again when nothing shows, and the launcher has no window: a second launcher
  // waits here until the first has done its update, then finds it done and only starts the
  // game. While a repair runs it owns the data folders and the records: the launcher leaves the
  // installation alone and starts no game into a half-refilled installation; the repair starts
  // the game itself when it is done.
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
      return false;
    case LockResult::kTimedOut:
      ::OutputDebugStringW(
          L"qzLauncher: another launcher kept this installation for the whole wait; nothing is "
          L"touched and no game is started\n");
      return false;
    case LockResult::kAcquired:
      break;
  }
  return true;
}

// "dbghelp.dll" is not where the game loads it from. Nothing has moved yet when this runs, so the
// lock goes back while the box waits for the user: a box may wait for hours, and every other
// launcher would wait its whole wait and start nothing, and a repair give up. After the box the
// lock is taken again and the library looked at again (another launcher may have restored it
// meanwhile). True when the self-repair is due; stop is set when the launcher must start nothing.
bool ConfirmRepairForDbgHelp(InstallationLock& lock, bool& stop) {
  stop = false;
  switch (EnsureDbgHelp()) {
    case DbgHelpState::kInPlace:
      return false;
    case DbgHelpState::kNoCopy:
      // Neither the library nor its spare: the repair empties the data folders and restores
      // neither, so every start would repair again, each time deleting the download waiting to
      // be installed. The game then loads the system's own "dbghelp.dll" (a part of Windows),
      // so the ordinary road goes on.
      ::OutputDebugStringW(
          L"qzLauncher: neither \"dbghelp.dll\" nor its spare \"qzdbghelp.dll\" is in the "
          L"installation; a repair would not bring it back, so none runs and the game loads "
          L"the system's own\n");
      return false;
    case DbgHelpState::kNotRestored:
      break;
  }
  lock.Release();
  ShowMissingComponent();
  if (!AcquireInstallation(lock)) {
    stop = true;
    return false;
  }
  return EnsureDbgHelp() == DbgHelpState::kNotRestored;
}

// The steps that act on the installation's records, each road as its mode chooses, under the
// lock. False when the launcher stops there and starts nothing.
bool PrepareInstallation(const std::wstring& mode, InstallationLock& lock) {
  // An update cut short may have parked "qzmain.exe" or "D3DCompiler_43.dll" in "backuptemp":
  // what it left on disk is ended first (parked files put back, or a restore finished), so the
  // check below sees the installation as the launcher left it whole. Files that are missing for
  // any other reason are not put back here.
  if (InterruptedWorkPending()) FinishInterruptedWork();
  if (!CheckRequiredFiles(true)) {
    // No box waits with the lock held.
    lock.Release();
    ShowIntegrityFailure();
    return false;
  }

  bool stop = false;
  if (mode == kSwitchLaunchArgument) {
    if (!TerminateRunningGame()) return false;
    InstallFromDocuments();
    if (ConfirmRepairForDbgHelp(lock, stop)) {
      // The game may have been started by another launcher while the box waited.
      if (!TerminateRunningGame()) return false;
      SelfRepair();
    }
  } else if (mode == kClearRepairArgument) {
    if (!TerminateRunningGame()) return false;
    SelfRepair();
  } else if (ConfirmRepairForDbgHelp(lock, stop)) {
    if (!TerminateRunningGame()) return false;
    SelfRepair();
  } else if (!stop) {
    InstallFromDocuments();
  }
  return !stop;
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

  InstallationLock lock;
  if (!AcquireInstallation(lock)) return 0;
  if (!PrepareInstallation(mode, lock)) return 0;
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

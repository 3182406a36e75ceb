// One process at a time acts on an installation's records ("version.ini", "Backup" with its
// records, the swap's parking folder, the data folders and their copy in "TmpPatch\OrgPatch"):
// two launchers, or a launcher and a repair, acting together would each take the other's
// half-done work for work cut short and undo it.
//
// Two named mutexes per installation, in the session's namespace (a launcher and the repair
// tool of one installation run in the user's session): the lock itself, held by whoever acts on
// the records, and the repair's mark, which a repair holds from the moment it asks for the lock
// until it has ended. A launcher waits for another launcher, but never goes before or beside a
// repair: while the mark exists it leaves the installation alone.
#pragma once

#include <windows.h>

#include <string>

#include "base/scoped_handle.h"

enum class LockResult {
  kAcquired,       // the records are this process's until Release
  kRepairRunning,  // launcher only: a repair runs or waits for the lock
  kTimedOut,       // someone else kept the lock for the whole wait
};

class InstallationLock {
 public:
  InstallationLock() = default;
  ~InstallationLock() { Release(); }
  InstallationLock(const InstallationLock&) = delete;
  InstallationLock& operator=(const InstallationLock&) = delete;

  // The launcher's: waits while another launcher holds the lock, at most timeout_ms; gives up at
  // once when a repair runs or waits for it.
  LockResult AcquireForLauncher(DWORD timeout_ms);
  // The repair's: sets the mark (launchers that come now keep away), then waits for a launcher
  // that holds the lock, at most timeout_ms. On a time-out the mark stays until Release, so that
  // a second call can wait on.
  LockResult AcquireForRepair(DWORD timeout_ms);
  // True when a repair runs or waits for the lock (its mark exists): a launcher that holds the
  // lock asks before it starts the game, since the repair would meet that game after its
  // download and fail.
  static bool RepairAsked();
  // Gives the lock and the mark back. Must run on the thread that acquired (a mutex's owner is a
  // thread).
  void Release();

 private:
  bool OpenLock();
  // Waits for the lock in slices; with watch_repair, stops as soon as the repair's mark shows.
  LockResult Wait(DWORD timeout_ms, bool watch_repair);

  kit::ScopedHandle lock_;
  kit::ScopedHandle repair_mark_;
  bool owned_ = false;
};

// How long a launcher waits for another launcher's update, and a repair for a launcher's, in
// milliseconds. Test builds take QZ_LOCK_WAIT_MS in place of both, so that a test meets the end
// of a wait without sitting through it.
DWORD LauncherLockWaitMs();
DWORD RepairLockWaitMs();

// The two names for the installation in LauncherDirectory: the same folder, however it is
// reached (another drive letter, a junction, its short name, a UNC path) and however its letters
// and separators are written, gives the same names.
std::wstring InstallationLockName();
std::wstring RepairMarkName();

#include "repair_worker.h"

#include <cwchar>
#include <string>
#include <vector>

#include "file_util.h"
#include "folder_clean.h"
#include "foreground_box.h"
#include "http_downloader.h"
#include "install_dir.h"
#include "installation_lock.h"
#include "original_data.h"
#include "patch_download.h"
#include "patch_unpack.h"
#include "repair_state.h"
#include "scoped_find.h"
#include "self_repair.h"
#include "version_file.h"

namespace {

HWND Item(int id) { return ::GetDlgItem(ProgressWindow(), id); }

void SetStatus(const wchar_t* text) {
  if (HWND status = Item(IDC_STATUS)) ::SetWindowTextW(status, text);
}

// "+n" of the bar, through the dialog's queue (see WM_REPAIR_STEP).
void AdvanceBar(int points, bool finished = false) {
  ::PostMessageW(ProgressWindow(), WM_REPAIR_STEP, static_cast<WPARAM>(points),
                 finished ? kRepairFinished : 0);
}

void Fail(const wchar_t* text) {
  ForegroundMessageBox(text, L"提示", MB_OK);
}

#ifdef QZ_REPAIR_KILL_POINT
// Test builds only: a test that acts at one moment of the repair (kills it there, starts a
// launcher, holds a file) names a file in QZ_REPAIR_KILL_POINT and the moment in
// QZ_REPAIR_STOP_AT (one of the names passed to StopAtTestPoint below; "cleared" when unset); the
// worker creates the file there and waits until the test deletes it or kills the tool, so that
// the test meets that moment rather than a guess of time.
void StopAtTestPoint(const wchar_t* moment) {
  wchar_t wanted[32] = {};
  const DWORD m = ::GetEnvironmentVariableW(L"QZ_REPAIR_STOP_AT", wanted, 32);
  if (m >= 32 || std::wcscmp(m == 0 ? L"cleared" : wanted, moment) != 0) return;
  wchar_t path[MAX_PATH] = {};
  const DWORD n = ::GetEnvironmentVariableW(L"QZ_REPAIR_KILL_POINT", path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  HANDLE file = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  ::CloseHandle(file);
  // Bounded: a test that died without deleting it does not leave the tool waiting for good.
  for (int i = 0; i < 6000 && PathExists(path); ++i) ::Sleep(100);
}
#else
void StopAtTestPoint(const wchar_t*) {}
#endif

// What a failed repair leaves in "TmpPatch" is its own: downloads, unpacked patches and the
// merged files, which can take more room than the game's data, on a disk that may just have
// run full. They go, and so does "OrgPatch" unless its record says it holds the only copy of the
// data folders.
void FreeRepairWork() {
  const std::wstring tmp_patch = JoinPath(LauncherDirectory, L"TmpPatch");
  if (!OriginalDataPending()) {
    DeleteFolderEvenReadOnly(tmp_patch);
    return;
  }
  std::vector<std::wstring> items;
  {
    WIN32_FIND_DATAW found;
    ScopedFind find(::FindFirstFileW((tmp_patch + L"\\*").c_str(), &found));
    if (!find.IsValid()) return;
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L".." || _wcsicmp(name.c_str(), L"OrgPatch") == 0) continue;
      items.push_back(name);
    } while (::FindNextFileW(find.Get(), &found));
  }
  for (const std::wstring& name : items) {
    const std::wstring path = JoinPath(tmp_patch, name);
    if (DirectoryExists(path)) {
      DeleteFolderEvenReadOnly(path);
    } else {
      DeleteFileEvenReadOnly(path);
    }
  }
}

// The repair's steps; the text of the failure box, or nullptr after success. cleared is set
// once the data folders may no longer be what they were.
const wchar_t* Repair(bool& cleared) {
  StopAtTestPoint(L"locked");
  // "OrgPatch" inside "TmpPatch" may hold the only copy of the data a failed or killed run
  // cleared: it goes back in place before anything else, and when it cannot, the repair stops
  // with everything kept. Only then is "TmpPatch" emptied, and only now that the user asked for
  // a new repair, never when the tool merely opens.
  if (OriginalDataPending() && !RestoreOriginalData()) return L"备份原patch失败";
  SelectedPatches selected;
  if (!ResetTmpPatch() || !DownloadPatches(selected, UseV2Packages)) return L"下载patch失败";
  StopAtTestPoint(L"downloaded");
  ::ShowWindow(Item(IDC_DOWNLOAD_COUNT), SW_HIDE);
  ::ShowWindow(Item(IDC_DOWNLOAD_SPEED), SW_HIDE);
  if (!UnpackPatches(selected, UseV2Packages)) return L"解压patch失败";
  StopAtTestPoint(L"unpacked");
  SetStatus(L"正在合并临时补丁");
  if (!MergePatches(selected, UseV2Packages)) return L"合并patch失败";
  StopAtTestPoint(L"merged");
  AdvanceBar(3);
  SetStatus(L"正在备份原补丁");
  if (!BackupOriginalData()) {
    // A copy cut short may have written its record: what went is put back from it.
    cleared = OriginalDataPending();
    return L"备份原patch失败";
  }
  StopAtTestPoint(L"backedup");
  cleared = true;
  if (!ClearGameData()) return L"删除残留patch失败";
  StopAtTestPoint(L"cleared");
  AdvanceBar(3);
  SetStatus(L"正在安装新补丁");
  const std::wstring tmp_patch = JoinPath(LauncherDirectory, L"TmpPatch");
  // The new data are on the disk before the record of the old ones' copy goes: a power cut
  // after that must not find short data files and no copy left.
  const std::wstring documents = JoinPath(LauncherDirectory, L"Documents");
  if (!CopyDirectoryToDisk(JoinPath(tmp_patch, L"All"), documents)) return L"拷贝patch失败";
  StopAtTestPoint(L"copied");
  // The new data folders are whole: from here they, not the old ones' copy, are what the
  // installation is brought to. The record goes before any client file is replaced, so that a
  // client install cut short (killed, the disk full, a file held) leaves the new data with their
  // list for the next launcher start to finish that same install; a record that stayed would
  // have it put the old data back and take the new client files for the old version. When the
  // record cannot go, the old data go back, whole, and the repair fails.
  if (!ReleaseOriginalData()) return L"拷贝patch失败";
  cleared = false;
  StopAtTestPoint(L"released");
  if (!UpdateClientFilesForHelper()) return L"拷贝patch失败";
  StopAtTestPoint(L"installed");
  if (!UseV2Packages) {
    if (IsWebInstallPath()) {
      DeleteGameV2Executable();
    } else {
      SwapGameExecutable();
    }
    DeleteBinFolder();
  }
  AdvanceBar(3);
  SetStatus(L"正在删除临时文件");
  // Only now that the record is gone may the copy go; a read-only file of it goes too.
  DeleteFolderEvenReadOnly(tmp_patch);
  RepairState = kNothingToRepair;
  AdvanceBar(1, true);
  return nullptr;
}

// The records are the repair's alone while it runs: a launcher in its update finishes it first
// (the status says so meanwhile), and launchers that start from now on keep away. A launcher
// that keeps the installation for the whole wait makes the repair give up, touching nothing.
bool TakeInstallation(InstallationLock& lock) {
  if (lock.AcquireForRepair(0) == LockResult::kAcquired) return true;
  SetStatus(L"正在等待启动器完成更新");
  return lock.AcquireForRepair(RepairLockWaitMs()) == LockResult::kAcquired;
}

}  // namespace

DWORD WINAPI RepairThreadProc(LPVOID) {
  const wchar_t* failure = nullptr;
  bool refused = false;
  {
    InstallationLock lock;
    bool cleared = false;
    if (!TakeInstallation(lock)) {
      refused = true;
    } else if ((failure = Repair(cleared)) != nullptr) {
      // The room taken by the downloads goes first: putting the data folders back may need it.
      FreeRepairWork();
      // A step that failed after the clearing began: the data folders go back to what they were
      // before the box tells of the failure. When they cannot, their copy stays with its record
      // and the next start or repair puts it back first.
      if (cleared && RestoreOriginalData()) FreeRepairWork();
    }
  }
  // The boxes wait for the user: the installation is free meanwhile.
  if (refused) {
    Fail(L"启动器正在更新游戏客户端，请稍后再试");
    // Nothing was touched: the dialog offers the repair again.
    RepairRunning = false;
    ::PostMessageW(ProgressWindow(), WM_REPAIR_STEP, 0, kRepairCanRetry);
    return 0;
  }
  if (failure) Fail(failure);
  RepairRunning = false;
  return 0;
}

#include "repair_worker.h"

#include <string>

#include "file_util.h"
#include "folder_clean.h"
#include "foreground_box.h"
#include "http_downloader.h"
#include "install_dir.h"
#include "original_data.h"
#include "patch_download.h"
#include "patch_unpack.h"
#include "repair_state.h"
#include "self_repair.h"
#include "version_file.h"

namespace {

HWND Item(int id) { return ::GetDlgItem(ProgressWindow, id); }

void SetStatus(const wchar_t* text) {
  if (HWND status = Item(IDC_STATUS)) ::SetWindowTextW(status, text);
}

// "+n" of the bar, through the dialog's queue (see WM_REPAIR_STEP).
void AdvanceBar(int points, bool finished = false) {
  ::PostMessageW(ProgressWindow, WM_REPAIR_STEP, static_cast<WPARAM>(points),
                 finished ? kRepairFinished : 0);
}

void Fail(const wchar_t* text) {
  ForegroundMessageBox(text, L"提示", MB_OK);
}

// A step that failed after the clearing began: the data folders go back to what they were
// before the box tells of the failure. When they cannot, their copy stays with its record and
// the next repair puts it back first.
void FailAfterClear(const wchar_t* text) {
  RestoreOriginalData();
  Fail(text);
}

#ifdef QZ_REPAIR_KILL_POINT
// Test builds only: a test that acts between the clearing and the copy (kills the repair there,
// or holds a file) names a file in QZ_REPAIR_KILL_POINT; the worker creates it there and waits
// until the test deletes it or kills the tool, so that the test meets that moment rather than a
// guess of time.
void StopAtTestPoint() {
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
void StopAtTestPoint() {}
#endif

bool Repair() {
  // "OrgPatch" inside "TmpPatch" may hold the only copy of the data a failed or killed run
  // cleared: it goes back in place before anything else, and when it cannot, the repair stops
  // with everything kept. Only then is "TmpPatch" emptied, and only now that the user asked for
  // a new repair, never when the tool merely opens.
  if (OriginalDataPending() && !RestoreOriginalData()) {
    Fail(L"备份原patch失败");
    return false;
  }
  SelectedPatches selected;
  if (!ResetTmpPatch() || !DownloadPatches(selected, UseV2Packages)) {
    Fail(L"下载patch失败");
    return false;
  }
  ::ShowWindow(Item(IDC_DOWNLOAD_COUNT), SW_HIDE);
  ::ShowWindow(Item(IDC_DOWNLOAD_SPEED), SW_HIDE);
  if (!UnpackPatches(selected, UseV2Packages)) {
    Fail(L"解压patch失败");
    return false;
  }
  SetStatus(L"正在合并临时补丁");
  if (!MergePatches(selected, UseV2Packages)) {
    Fail(L"合并patch失败");
    return false;
  }
  AdvanceBar(3);
  SetStatus(L"正在备份原补丁");
  if (!BackupOriginalData()) {
    Fail(L"备份原patch失败");
    return false;
  }
  if (!ClearGameData()) {
    FailAfterClear(L"删除残留patch失败");
    return false;
  }
  StopAtTestPoint();
  AdvanceBar(3);
  SetStatus(L"正在安装新补丁");
  const std::wstring tmp_patch = JoinPath(LauncherDirectory, L"TmpPatch");
  // The new data are on the disk before the record of the old ones' copy goes: a power cut
  // after that must not find short data files and no copy left.
  const std::wstring documents = JoinPath(LauncherDirectory, L"Documents");
  if (!CopyDirectoryToDisk(JoinPath(tmp_patch, L"All"), documents) ||
      !UpdateClientFilesForHelper()) {
    FailAfterClear(L"拷贝patch失败");
    return false;
  }
  // The new data are in place: the old ones' copy is no longer all there is. A record that
  // stays would have the next start or repair put the old data back over the new ones from
  // whatever is left of the copy: the old data go back now, whole, and the repair fails.
  if (!ReleaseOriginalData()) {
    FailAfterClear(L"拷贝patch失败");
    return false;
  }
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
  return true;
}

}  // namespace

DWORD WINAPI RepairThreadProc(LPVOID) {
  Repair();
  RepairRunning = false;
  return 0;
}

#include "repair_worker.h"

#include <string>

#include "file_util.h"
#include "foreground_box.h"
#include "http_downloader.h"
#include "install_dir.h"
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

bool Repair() {
  // "OrgPatch" inside "TmpPatch" may hold the only copy of the data a failed run cleared; it
  // goes only now that the user asked for a new repair, never when the tool merely opens.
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
    Fail(L"删除残留patch失败");
    return false;
  }
  AdvanceBar(3);
  SetStatus(L"正在安装新补丁");
  const std::wstring tmp_patch = JoinPath(LauncherDirectory, L"TmpPatch");
  if (!CopyDirectory(JoinPath(tmp_patch, L"All"), JoinPath(LauncherDirectory, L"Documents")) ||
      !UpdateClientFilesForHelper()) {
    Fail(L"拷贝patch失败");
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
  DeleteDirectory(tmp_patch);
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

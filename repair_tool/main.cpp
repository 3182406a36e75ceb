// QzWebHelper: one-click repair of the game's data folders. No arguments; one running copy at
// a time; one modal dialog.
#include <windows.h>
#include <commctrl.h>

#include "http_downloader.h"
#include "install_dir.h"
#include "patch_list.h"
#include "repair_dialog.h"
#include "repair_state.h"
#include "base/scoped_handle.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  AppInstance = instance;
  InitLauncherDirectory();
  // Held until the process ends: its existence is what a second copy sees.
  kit::ScopedHandle mutex(::CreateMutexW(nullptr, FALSE, L"__QZWEB_HELPER_MUTEX_NAME__"));
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::MessageBoxW(nullptr, L"当前已经有另一个修复工具正在运行", L"启动失败", MB_OK);
    return 0;
  }
  // The progress bar's class comes from version 6 of the common controls (the manifest).
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&controls);
  // The mode is chosen from the list as the dialog opens; without a list the dialog still opens
  // (in repair mode) and the repair reports the failed download.
  FetchPatchList(UseV2Packages);
  ::DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_REPAIR), nullptr, RepairDialogProc, 0);
  return 0;
}

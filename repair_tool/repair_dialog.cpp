/*
 * Builds and drives the repair dialog. On WM_INITDIALOG it records the dialog as the progress
 * window, creates the controls from a table and picks repair or start mode from the patch list.
 * The action button either starts RepairThreadProc or launches the game and ends the dialog. The
 * patch engine's posted progress messages move the bar through ProgressStep on the shared
 * ProgressBase. The worker's WM_REPAIR_STEP messages add its last points and switch to the success
 * or retry view, while RepairRunning, set here and cleared by the worker, keeps the dialog from
 * closing mid-repair.
 */
#include "repair_dialog.h"

#include <commctrl.h>

#include <cwchar>
#include <string>

#include "game_launch.h"
#include "http_downloader.h"
#include "patch_download.h"
#include "patch_list.h"
#include "patch_unpack.h"
#include "repair_progress.h"
#include "repair_state.h"
#include "repair_worker.h"

namespace {

const wchar_t kStartGameText[] = L"启动游戏";
const wchar_t kRepairText[] = L"一键修复";
const wchar_t kRepairModeMessage[] = L"如果游戏下载patch失败，请使用“一键修复”功能。";
const wchar_t kStartModeMessage[] = L"您的客户端版本已经是最新版本。";
const wchar_t kSucceededMessage[] = L"修复成功！可启动游戏。";

// Position and size are in dialog client pixels, passed unchanged to CreateWindowExW. The style is
// ORed with WS_CHILD | WS_VISIBLE.
struct ControlSpec {
  int id;
  const wchar_t* window_class;
  const wchar_t* text;
  DWORD style;
  int x, y, width, height;
};

// In creation order; the message label (created last, over the bar) is kMessageSpec.
const ControlSpec kControlSpecs[] = {
    {IDC_LATEST_VERSION_LABEL, L"static", L"最新游戏版本：", SS_CENTERIMAGE, 20, 20, 200, 30},
    {IDC_LATEST_VERSION, L"static", LatestVersionText, SS_CENTERIMAGE, 120, 20, 100, 30},
    {IDC_PROGRESS, L"msctls_progress32", L"", 0, 40, 75, 338, 30},
    {IDC_STATUS, L"static", L"", SS_LEFTNOWORDWRAP, 40, 110, 338, 26},
    {IDC_DOWNLOAD_COUNT, L"static", L"", SS_LEFTNOWORDWRAP, 152, 110, 88, 26},
    {IDC_DOWNLOAD_SPEED, L"static", L"", SS_LEFTNOWORDWRAP, 240, 110, 70, 26},
    {IDC_ACTION_BUTTON, L"Button", kStartGameText, BS_PUSHBUTTON, 150, 180, 100, 30},
};
// Created after the table, so its text can follow the chosen mode. It sits over the bar's area (y
// 87 against the bar's 75 to 105), which is why the bar and the message are never shown together.
const ControlSpec kMessageSpec = {IDC_MESSAGE, L"static", L"", 0, 45, 87, 350, 40};

// The id goes in the HMENU slot of a child window, which is what lets GetDlgItem find the control
// later.
HWND CreateControl(HWND dialog, const ControlSpec& spec, const wchar_t* text) {
  return ::CreateWindowExW(0, spec.window_class, text, WS_CHILD | WS_VISIBLE | spec.style,
                           spec.x, spec.y, spec.width, spec.height, dialog,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)), AppInstance,
                           nullptr);
}

HWND Item(HWND dialog, int id) { return ::GetDlgItem(dialog, id); }

// These helpers do nothing when the control is missing, so callers need not check.
void SetItemText(HWND dialog, int id, const wchar_t* text) {
  if (HWND item = Item(dialog, id)) ::SetWindowTextW(item, text);
}

void ShowItem(HWND dialog, int id, bool show) {
  if (HWND item = Item(dialog, id)) ::ShowWindow(item, show ? SW_SHOW : SW_HIDE);
}

void SetBar(HWND dialog, int position) {
  if (HWND bar = Item(dialog, IDC_PROGRESS)) ::SendMessageW(bar, PBM_SETPOS, position, 0);
}

// One font for every control but the bar. It lives as long as the process.
HFONT RepairFont() {
  // Created once, on the first call, and never deleted. The negative height asks for a character
  // height of 14 rather than a cell height.
  static HFONT font = ::CreateFontW(-14, -7, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                    DEFAULT_CHARSET, OUT_CHARACTER_PRECIS,
                                    CLIP_CHARACTER_PRECIS, DEFAULT_QUALITY, 0, L"微软雅黑");
  return font;
}

void SetIcon(HWND dialog, WPARAM which, int width_metric, int height_metric) {
  HANDLE icon = ::LoadImageW(AppInstance, MAKEINTRESOURCEW(IDI_REPAIR), IMAGE_ICON,
                             ::GetSystemMetrics(width_metric), ::GetSystemMetrics(height_metric),
                             LR_DEFAULTCOLOR);
  if (icon) ::SendMessageW(dialog, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
}

void OnInitDialog(HWND dialog) {
  // Must come first: CreateRepairControls finds the dialog through ProgressWindow.
  SetProgressWindow(dialog);
  DialogBrush = ::CreateSolidBrush(0xE4E4E4);
  FramePen = ::CreatePen(PS_SOLID, 1, 0xBEBEC5);
  CreateRepairControls();
  // The icons load from AppInstance's resources, so they are skipped while it is unset.
  if (AppInstance) {
    SetIcon(dialog, ICON_BIG, SM_CXICON, SM_CYICON);
    SetIcon(dialog, ICON_SMALL, SM_CXSMICON, SM_CYSMICON);
  }
}

// Draws the filled frame behind the bar and the status line (bar at y 75, status to y 136, frame
// 60 to 140).
void OnPaint(HWND dialog) {
  PAINTSTRUCT paint;
  HDC dc = ::BeginPaint(dialog, &paint);
  HGDIOBJ old_brush = ::SelectObject(dc, DialogBrush);
  HGDIOBJ old_pen = ::SelectObject(dc, FramePen);
  ::Rectangle(dc, 18, 60, 398, 140);
  ::SelectObject(dc, old_pen);
  ::SelectObject(dc, old_brush);
  ::EndPaint(dialog, &paint);
}

// The labels inside the frame get DialogBrush so their background matches its fill. The version
// labels outside it get the null brush and draw transparently on the dialog.
INT_PTR OnCtlColorStatic(HDC dc, HWND control) {
  ::SetBkMode(dc, TRANSPARENT);
  switch (::GetDlgCtrlID(control)) {
    case IDC_STATUS:
    case IDC_MESSAGE:
    case IDC_DOWNLOAD_COUNT:
    case IDC_DOWNLOAD_SPEED:
      return reinterpret_cast<INT_PTR>(DialogBrush);
    default:
      return reinterpret_cast<INT_PTR>(::GetStockObject(NULL_BRUSH));
  }
}

void StartRepair(HWND dialog) {
  if (Item(dialog, IDC_PROGRESS) && Item(dialog, IDC_STATUS)) {
    ShowItem(dialog, IDC_PROGRESS, true);
    ShowItem(dialog, IDC_STATUS, true);
  }
  ShowItem(dialog, IDC_DOWNLOAD_COUNT, true);
  ShowItem(dialog, IDC_DOWNLOAD_SPEED, true);
  ShowItem(dialog, IDC_MESSAGE, false);
  HWND button = Item(dialog, IDC_ACTION_BUTTON);
  ::EnableWindow(button, FALSE);
  // Set before the thread exists, so a worker that ends at once cannot have its false overwritten
  // by this true.
  RepairRunning = true;
  HANDLE thread = ::CreateThread(nullptr, 0, RepairThreadProc, nullptr, 0, nullptr);
  if (!thread) {
    // No worker: leave the dialog able to try again or to close.
    RepairRunning = false;
    ::EnableWindow(button, TRUE);
    return;
  }
  ::CloseHandle(thread);
}

INT_PTR OnAction(HWND dialog) {
  // RepairState starts at -1, so the button repairs until the start mode or a finished repair sets
  // kNothingToRepair.
  if (RepairState != kNothingToRepair) {
    StartRepair(dialog);
    return 0;
  }
  if (UseV2Packages) {
    LaunchGameWithTag();
  } else {
    OpenGameExecutable();
  }
  ::EndDialog(dialog, 0);
  return 1;
}

void OnTransferProgress(HWND dialog, unsigned percent, float share, bool& latch) {
  if (!Item(dialog, IDC_PROGRESS)) return;
  // The latch is per transfer. For example, a share of 0.5 at 40 % gives ProgressBase + 20.
  const int position = ProgressStep(percent, share, latch);
  if (position >= 0) SetBar(dialog, position);
}

void OnDownloadProgress(HWND dialog, unsigned percent) {
  OnTransferProgress(dialog, percent, GetDownloadShare(), DownloadDoneLatch);
  if (!Item(dialog, IDC_DOWNLOAD_SPEED)) return;
  std::wstring text;
  // The speed label changes only when the engine's figure changed since it was last shown.
  if (SpeedLabelText(LastDownloadDelta, percent, text)) {
    SetItemText(dialog, IDC_DOWNLOAD_SPEED, text.c_str());
  }
}

void OnUnzipProgress(HWND dialog, unsigned percent) {
  OnTransferProgress(dialog, percent, GetUnzipShare(), UnzipDoneLatch);
  // From the first complete archive on, the bar stands at 90: the worker's last steps add
  // exactly the remaining 10.
  if (Item(dialog, IDC_STATUS) && percent >= 100) {
    // The bar is set to 90 whatever the summed shares came to, so the worker's 3 + 3 + 3 + 1 end
    // it at 100.
    ProgressBase = 90;
    SetBar(dialog, ProgressBase);
  }
}

void OnUnzipCount(HWND dialog, unsigned percent) {
  wchar_t text[100] = {};
  // At 100 % the text stays empty, which clears the status line.
  if (percent < 100) {
    std::swprintf(text, 100, L"正在解压补丁文件(%d/%d)", GetUnzipCount(), GetUnzipTotal());
  }
  SetItemText(dialog, IDC_STATUS, text);
}

void OnDownloadCount(HWND dialog) {
  wchar_t text[100] = {};
  std::swprintf(text, 100, L"(%d/%d)，速度：", GetDownloadCount(), GetDownloadTotal());
  SetItemText(dialog, IDC_DOWNLOAD_COUNT, text);
}

// The worker set RepairState to kNothingToRepair before posting its finished step, so the
// re-enabled button now starts the game.
void ShowSucceeded(HWND dialog) {
  HWND button = Item(dialog, IDC_ACTION_BUTTON);
  ::EnableWindow(button, TRUE);
  ::SetWindowTextW(button, kStartGameText);
  if (Item(dialog, IDC_PROGRESS) && Item(dialog, IDC_STATUS)) {
    ShowItem(dialog, IDC_PROGRESS, false);
    ShowItem(dialog, IDC_STATUS, false);
  }
  ShowItem(dialog, IDC_MESSAGE, true);
  SetItemText(dialog, IDC_MESSAGE, kSucceededMessage);
}

// The view of repair mode again, as the dialog opened: the worker touched nothing.
void ShowRepairAgain(HWND dialog) {
  ShowItem(dialog, IDC_PROGRESS, false);
  ShowItem(dialog, IDC_STATUS, false);
  ShowItem(dialog, IDC_DOWNLOAD_COUNT, false);
  ShowItem(dialog, IDC_DOWNLOAD_SPEED, false);
  SetItemText(dialog, IDC_MESSAGE, kRepairModeMessage);
  ShowItem(dialog, IDC_MESSAGE, true);
  HWND button = Item(dialog, IDC_ACTION_BUTTON);
  ::SetWindowTextW(button, kRepairText);
  ::EnableWindow(button, TRUE);
}

// The points accumulate in ProgressBase, so later unpack messages start from where the worker's
// steps left the bar.
void OnRepairStep(HWND dialog, int points, bool finished) {
  if (Item(dialog, IDC_PROGRESS)) {
    ProgressBase += points;
    SetBar(dialog, ProgressBase);
  }
  // Handled here, behind every progress message the engine posted before, so the success view
  // never shows over a bar that is still catching up.
  if (finished) ShowSucceeded(dialog);
}

}  // namespace

// The message label is created after the mode is known, with that mode's text. Only start mode
// sets RepairState; in repair mode it keeps its earlier value.
void CreateRepairControls() {
  HWND dialog = ProgressWindow();
  for (const ControlSpec& spec : kControlSpecs) CreateControl(dialog, spec, spec.text);
  ShowItem(dialog, IDC_PROGRESS, false);
  ShowItem(dialog, IDC_STATUS, false);
  HWND button = Item(dialog, IDC_ACTION_BUTTON);
  ::EnableWindow(button, TRUE);
  ::SetWindowTextW(button, kStartGameText);

  const wchar_t* message = kStartModeMessage;
  if (IsNewerPatchListed()) {
    message = kRepairModeMessage;
    ShowItem(dialog, IDC_DOWNLOAD_COUNT, false);
    ShowItem(dialog, IDC_DOWNLOAD_SPEED, false);
    ::SetWindowTextW(button, kRepairText);
  } else {
    RepairState = kNothingToRepair;
  }
  CreateControl(dialog, kMessageSpec, message);

  // The bar is left out of the font list. No redraw is requested because the controls have not
  // been painted yet.
  const WPARAM font = reinterpret_cast<WPARAM>(RepairFont());
  ::SendMessageW(Item(dialog, IDC_LATEST_VERSION), WM_SETFONT, font, FALSE);
  SetItemText(dialog, IDC_LATEST_VERSION, LatestVersionText);
  for (int id : {IDC_LATEST_VERSION_LABEL, IDC_STATUS, IDC_MESSAGE, IDC_ACTION_BUTTON,
                 IDC_DOWNLOAD_COUNT, IDC_DOWNLOAD_SPEED}) {
    ::SendMessageW(Item(dialog, id), WM_SETFONT, font, FALSE);
  }
}

INT_PTR CALLBACK RepairDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  // Only meaningful for the progress messages, which carry a percent in wParam.
  const unsigned percent = static_cast<unsigned>(wparam);
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog(dialog);
      // Returning 0 from WM_INITDIALOG tells the dialog manager not to set the default focus.
      return 0;
    case WM_PAINT:
      OnPaint(dialog);
      return 0;
    case WM_CTLCOLORSTATIC:
      return OnCtlColorStatic(reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam));
    case WM_COMMAND:
      if (LOWORD(wparam) == IDC_ACTION_BUTTON) return OnAction(dialog);
      return 0;
    case WM_CLOSE:
      // Refused while a worker runs: ending the process mid-copy would leave the data folders
      // half refilled. The failure box and the success view both end the worker first.
      if (RepairRunning) return 1;
      ::EndDialog(dialog, 0);
      return 1;
    // The font from RepairFont is not deleted here; it lives for the whole process.
    case WM_DESTROY:
      ::DeleteObject(DialogBrush);
      ::DeleteObject(FramePen);
      ::PostQuitMessage(0);
      return 0;
    case WM_DOWNLOAD_PROGRESS:
      OnDownloadProgress(dialog, percent);
      return 0;
    case WM_UNZIP_PROGRESS:
      OnUnzipProgress(dialog, percent);
      return 0;
    case WM_UNZIP_COUNT:
      OnUnzipCount(dialog, percent);
      return 0;
    case WM_DOWNLOAD_COUNT:
      OnDownloadCount(dialog);
      return 0;
    case WM_DOWNLOAD_START:
      SetItemText(dialog, IDC_STATUS, L"正在下载补丁文件");
      return 0;
    case WM_REPAIR_STEP:
      // The retry case is tested first. Its wParam of 0 would add nothing to the bar anyway.
      if (lparam == kRepairCanRetry) {
        ShowRepairAgain(dialog);
      } else {
        OnRepairStep(dialog, static_cast<int>(wparam), lparam == kRepairFinished);
      }
      return 0;
    default:
      return 0;
  }
}

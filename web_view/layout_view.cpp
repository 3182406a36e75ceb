/*
 * Creates and runs the view's window. InitInstance registers a class named by the command-line
 * arguments, creates a captioned window and docks it beside the game window. It then embeds the
 * browser control in the client area, opens the URL and subscribes to the page's two request
 * events, which post a message to the game window. Run pumps messages on the GUI thread and passes
 * the keyboard messages that IsDialogKeyMessage takes to the control's accelerators. WndProc keeps
 * the control sized to the client area and the window behind the game, turns the game's
 * WM_COPYDATA replies into page calls, and ends the loop on close or Escape. Handles and arguments
 * are shared through State(), so InitInstance must run after State().args is filled and before
 * Run.
 */
#include "layout_view.h"

#include <shobjidl.h>
#include <wrl/client.h>

#include "game_exchange.h"
#include "text_utils.h"

using Microsoft::WRL::ComPtr;

namespace qzview {

namespace {
// Resource id of the class icon. LoadIconW returns null when the module has no such icon, and the
// class is then registered without one.
constexpr int kIconId = 105;
// Static, so that it exists before the entry runs and closes the control at process end.
QZWebBrowser g_browser;
}  // namespace

// A function-local static, built on first call, so wWinMain, WndProc and the handlers all reach
// the same state.
ViewState& State() {
  static ViewState state;
  return state;
}

QZWebBrowser& Browser() { return g_browser; }

// The singleton, built on first call; its constructor is private.
QzLayoutView& QzLayoutView::GetInstance() {
  static QzLayoutView view;
  return view;
}

RECT DockRectBeside(const RECT& game) {
  // Computed in double and truncated. A game window 1000 pixels wide gives a view 666 wide, from
  // game.right to game.right + 666, with the same top and bottom.
  const LONG width = static_cast<LONG>(2.0 * (game.right - game.left) / 3.0);
  return RECT{game.right, game.top, game.right + width, game.bottom};
}

void DockBesideParent() {
  ViewState& s = State();
  RECT game;
  // Nothing moves when there is no game window or its rectangle cannot be read, so the view keeps
  // its current place.
  if (!s.parent_window || !::GetWindowRect(s.parent_window, &game)) return;
  const RECT r = DockRectBeside(game);
  ::SetWindowPos(s.view_window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// Returns 1 when the taskbar object was created and 0 otherwise. The results of HrInit, AddTab and
// DeleteTab are not checked.
int SetTaskbarButton(HWND window, bool add) {
  ComPtr<ITaskbarList> taskbar;
  if (FAILED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList,
                                reinterpret_cast<void**>(taskbar.GetAddressOf())))) {
    return 0;
  }
  // HrInit has to precede the other ITaskbarList calls.
  taskbar->HrInit();
  if (add) {
    taskbar->AddTab(window);
  } else {
    taskbar->DeleteTab(window);
  }
  return 1;
}

bool IsDialogKeyMessage(HWND window, MSG* message) {
  // Key messages from WM_KEYDOWN up to 0x0108 that carry one of these four keys skip the dialog
  // manager. They go on to TranslateMessage and DispatchMessageW and reach the page as typed.
  if (message->message >= WM_KEYDOWN && message->message <= 0x0108) {
    switch (message->wParam) {
      case VK_RETURN:
      case VK_BACK:
      case VK_LEFT:
      case VK_RIGHT:
        return false;
    }
  }
  // Every other message goes through IsDialogMessageW, which handles keys such as Tab and Escape;
  // a nonzero result means it consumed the message.
  return ::IsDialogMessageW(window, message) != 0;
}

bool QzLayoutView::InitInstance(HINSTANCE instance, int show_command) {
  ViewState& s = State();
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &QzLayoutView::WndProc;
  wc.hInstance = instance;
  wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(kIconId));
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
  // The class name points into State().args, which lives as long as the function-local static
  // state.
  wc.lpszClassName = s.args.class_name.c_str();
  const std::wstring title = s.args.title + kTitleSuffix;
  if (!::RegisterClassExW(&wc)) return false;

  s.view_window = ::CreateWindowExW(0, s.args.class_name.c_str(), title.c_str(),
                                    WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, CW_USEDEFAULT,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                    instance, nullptr);
  if (!s.view_window) return false;
  ::ShowWindow(s.view_window, show_command);
  ::SetForegroundWindow(s.view_window);
  // Passing false deletes the window's taskbar button; the result is ignored.
  SetTaskbarButton(s.view_window, false);
  ::UpdateWindow(s.view_window);
  // Docking runs after ShowWindow and replaces the CW_USEDEFAULT size with the rectangle beside
  // the game. With no game window the default placement stays.
  DockBesideParent();

  // The control is sized to the client area as measured after docking.
  RECT client = {};
  ::GetClientRect(s.view_window, &client);
  g_browser.Initialize(s.view_window);  // without a control the window still serves Escape
  g_browser.SetBrowserRect(client);
  g_browser.OpenUrl(WideToUtf8(s.args.url));
  // The lambdas capture this, which stays valid because the view is a function-local static.
  g_browser.AddEventListener(kRequestUserInfo,
                             [this](const ParamMap& p) { OnRequestUserInfo(p); });
  g_browser.AddEventListener(kRequestGameInfo,
                             [this](const ParamMap& p) { OnRequestGameInfo(p); });
  return true;
}

int QzLayoutView::Run() {
  MSG msg = {};
  for (;;) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) break;
    // GetMessageW returns -1 on error, so the result is compared with 0 and -1 instead of being
    // tested for truth.
    if (got == -1) {
      ::MessageBoxW(nullptr, L"GetMessage FAILED", L"Error", MB_OK);
      break;
    }
    if (IsDialogKeyMessage(State().view_window, &msg)) {
      // The control still gets its shortcuts (Tab between links, Ctrl+C and the like).
      IOleObject* control = g_browser.ControlObject();
      ComPtr<IWebBrowser2> browser;
      ComPtr<IOleInPlaceActiveObject> active;
      if (control &&
          SUCCEEDED(control->QueryInterface(IID_IWebBrowser2,
                                            reinterpret_cast<void**>(browser.GetAddressOf()))) &&
          SUCCEEDED(browser.As(&active))) {
        // This runs only when the control exists and offers both IWebBrowser2 and
        // IOleInPlaceActiveObject. Otherwise the message the dialog manager took is not passed on.
        active->TranslateAccelerator(&msg);
      }
    } else {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  ::Sleep(1);
  // The wParam of WM_QUIT, which is 0 from PostQuitMessage(0). After a GetMessage failure it is
  // whatever msg last held.
  return static_cast<int>(msg.wParam);
}

LRESULT CALLBACK QzLayoutView::WndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  ViewState& s = State();
  switch (message) {
    case WM_DESTROY:
    case WM_CLOSE:  // the loop ends; the window goes with the process
      ::PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      // A minimised window reports an empty client area, so skipping it keeps the control's last
      // size for the restore.
      if (wparam != SIZE_MINIMIZED) {
        RECT client = {};
        ::GetClientRect(s.view_window, &client);
        g_browser.SetBrowserRect(client);
      }
      return 0;
    case WM_ACTIVATE:
      // Kept directly behind the game window, active or not.
      ::SetWindowPos(s.view_window, s.parent_window, 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
      return 0;
    case WM_COPYDATA: {
      // The record is valid only while this message is handled, which is why BuildPageCall copies
      // every field into strings first. A null lparam is skipped.
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      std::string function;
      std::vector<std::string> args;
      std::string ignored;
      if (data && BuildPageCall(*data, &function, &args)) {
        // The script's return value is not used.
        g_browser.CallScriptFunction(function, args, &ignored);
      }
      return 0;
    }
    case WM_COMMAND:
      // IsDialogMessageW takes Escape before the window sees the key and sends IDCANCEL.
      if (LOWORD(wparam) == IDCANCEL) {
        ::DestroyWindow(s.view_window);
        return 0;
      }
      return ::DefWindowProcW(window, message, wparam, lparam);
    case WM_KEYDOWN:
      // An Escape that reaches the window without the dialog manager also destroys it. WM_DESTROY
      // then posts the quit message.
      if (wparam == VK_ESCAPE) ::DestroyWindow(s.view_window);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

void QzLayoutView::OnRequestUserInfo(const ParamMap&) {
  // With no game window this becomes a thread message that the loop drops.
  ::PostMessageW(State().parent_window, WM_REQUEST_USER_INFO, 0, 0);
}

// Same as OnRequestUserInfo but for the game-information request. The game's answer arrives later
// as WM_COPYDATA.
void QzLayoutView::OnRequestGameInfo(const ParamMap&) {
  ::PostMessageW(State().parent_window, WM_REQUEST_GAME_INFO, 0, 0);
}

}  // namespace qzview

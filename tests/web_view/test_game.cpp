// A test game window for the web view: starts qzLayoutView beside itself with the five tokens,
// answers the view's requests with WM_COPYDATA records, then ends the view with Escape (or
// WM_CLOSE) and reports what happened, one line per event, to stdout and a report file.
//
//   webview_game.exe REPORT URL [--view EXE] [--fake DLL] [--hostile] [--close] [--hold FILE]
//                                [--settle MS]
//
// --fake registers the stand-in control for the run (throw-away prefixes only); --hostile
// sends malformed records before each good answer; --hold creates FILE once the exchange is
// done and waits until it is deleted, so that a screenshot can be taken; --settle ends the
// exchange after MS milliseconds instead of after one answer of each kind (a page that asks
// nothing).
#include <windows.h>
#include <shellapi.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "fake_control_registration.h"
#include "paint_lines.h"
#include "record_bytes.h"

namespace {

// The two private messages the view posts to the game window to ask for data; GameProc answers
// each by finding the view's window and sending it WM_COPYDATA records.
constexpr UINT kRequestUserInfo = 0x473;
constexpr UINT kRequestGameInfo = 0x474;
// Timer ids: kGiveUpTimer ends the loop with code 1 after 60 s, and kSettleTimer ends it with code
// 0 after the --settle milliseconds.
constexpr UINT_PTR kGiveUpTimer = 1;
constexpr UINT_PTR kSettleTimer = 2;
// Passed to the view on its command line; the view's window is found afterwards by this class and
// by this title with "_qaclient" appended.
const wchar_t kViewClass[] = L"QzTestView";
const wchar_t kViewTitle[] = L"qzview";

// Process-wide state shared by wmain, GameProc and the answer helpers, because the window
// procedure receives nothing else it could reach them through.
struct Game {
  FILE* report = nullptr;
  HWND window = nullptr;
  bool hostile = false;
  bool settle = false;
  // Counts of well-formed answers sent; once both are above zero, and no settle time was given,
  // GameProc ends the message loop.
  int answered_user = 0;
  int answered_game = 0;
  std::vector<std::string> shown;  // painted in the game window
} g;

// The first call returns the size with the terminating NUL (n), so the string gets n - 1 bytes;
// L"ab" gives n = 3 and two bytes, and an empty input gives n = 1, which skips the second call.
std::string Narrow(const std::wstring& w) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
  return s;
}

// Each event goes to stdout, to the report file when it opened, and to the painted list; flushing
// after every line puts the lines already reported on disk even if the run is ended from outside.
void Report(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  if (g.report) {
    std::fprintf(g.report, "%s\n", line.c_str());
    std::fflush(g.report);
  }
  g.shown.push_back(line);
  // Asks for a WM_PAINT so the new line appears; before the window exists only the list grows.
  if (g.window) ::InvalidateRect(g.window, nullptr, TRUE);
}

std::string RectText(const RECT& r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%ld %ld %ld %ld", static_cast<long>(r.left),
                static_cast<long>(r.top), static_cast<long>(r.right), static_cast<long>(r.bottom));
  return buf;
}

// SendMessageW waits for the view to handle the record, so the reported result is the view's own
// return value; wParam names the game window as the sender.
void Send(HWND view, ULONG_PTR kind, const RecordBytes& r, const char* what) {
  COPYDATASTRUCT cds = {kind, static_cast<DWORD>(r.data.size()),
                        const_cast<char*>(r.data.data())};
  const LRESULT result = ::SendMessageW(view, WM_COPYDATA, reinterpret_cast<WPARAM>(g.window),
                                        reinterpret_cast<LPARAM>(&cds));
  char line[128];
  std::snprintf(line, sizeof line, "sent %s: dwData 0x%lx, %u bytes, result %ld", what,
                static_cast<unsigned long>(kind), static_cast<unsigned>(r.data.size()),
                static_cast<long>(result));
  Report(line);
}

// The well-formed user record is 28 + 2 * 5 = 38 bytes: id at 0, level at 4, the account from 8,
// and four UTF-16 characters from 28, whose fifth, zero slot ends the nickname.
void AnswerUser(HWND view) {
  if (g.hostile) {
    // A record of 29 bytes; one of 31 whose account fills bytes 8 to 27 with no NUL and runs into
    // a character at 28; and a dwData that no well-formed answer uses.
    Send(view, 0x5117, RecordBytes(29).Text(8, "short"), "a 29-byte user record");
    Send(view, 0x5117, RecordBytes(31).Text(8, "ABCDEFGHIJKLMNOPQRST").At(28, uint16_t{'Z'}),
         "an unterminated user record");
    Send(view, 0x5119, RecordBytes(64).Text(8, "unknown"), "an unknown record");
  }
  // user id 10086, level 42, account "player01", nickname in Chinese
  Send(view, 0x5117, RecordBytes(28 + 2 * 5).At(0, 10086).At(4, 42).Text(8, "player01")
                         .Wide(28, L"\u73A9\u5BB6\u4E00\u53F7"),
       "user info");
  // Counted only after the well-formed record, so a hostile run still ends after the good answers.
  ++g.answered_user;
}

// The well-formed game record is 64 bytes: a float at 0, seven ints from offset 4, "S1" at 32 and
// a 12-byte UTF-8 name at 42, which leaves zeros from 54 to 63.
void AnswerGame(HWND view) {
  if (g.hostile) {
    // Records of 42 and 43 bytes, both shorter than the 64-byte answer, and one of 44 whose text
    // fills 32 to 43, the last byte, with no NUL.
    Send(view, 0x5118, RecordBytes(42).At(0, 1.0f), "a 42-byte game record");
    Send(view, 0x5118, RecordBytes(44).At(0, -FLT_MAX).Text(32, "0123456789AB"),
         "an unterminated game record with a huge float");
    Send(view, 0x5118, RecordBytes(43).At(0, 1.0e20f), "a game record of 1e20");
  }
  RecordBytes r(64);
  r.At(0, 2.5f);
  // i from 0 to 6 writes 100, 200, ... 700 at offsets 4, 8, ... 28.
  for (int i = 0; i < 7; ++i) r.At(4 + 4 * i, (i + 1) * 100);
  r.Text(32, "S1").Text(42, "\xE5\x8D\x8E\xE4\xB8\x9C\xE4\xB8\x80\xE5\x8C\xBA");  // server name
  Send(view, 0x5118, r, "game info");
  ++g.answered_game;
}

LRESULT CALLBACK GameProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kRequestUserInfo:
    case kRequestGameInfo: {
      Report(message == kRequestUserInfo ? "request 0x473 (user info)" : "request 0x474 (game info)");
      // Looked up on every request rather than kept, so a view that is gone is reported instead of
      // being sent to.
      HWND view = ::FindWindowW(kViewClass, (std::wstring(kViewTitle) + L"_qaclient").c_str());
      if (!view) {
        Report("view window not found");
      } else if (message == kRequestUserInfo) {
        AnswerUser(view);
      } else {
        AnswerGame(view);
      }
      // With --settle the loop is left to the settle timer, so any further requests are still
      // answered until it fires.
      if (g.answered_user > 0 && g.answered_game > 0 && !g.settle) ::PostQuitMessage(0);
      return 0;
    }
    case WM_TIMER:
      if (wparam == kGiveUpTimer) {
        Report("gave up waiting for the view's requests");
        ::PostQuitMessage(1);
      } else if (wparam == kSettleTimer) {
        ::PostQuitMessage(0);
      }
      return 0;
    case WM_PAINT:
      // Redraws every line reported so far, on a light grey background.
      fake_browser::PaintLines(window, static_cast<HBRUSH>(::GetStockObject(LTGRAY_BRUSH)),
                               L"Test game window", g.shown);
      return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// Keeps dispatching messages for ms milliseconds, waking at least every 20 ms; the unsigned
// subtraction stays right when GetTickCount wraps.
void PumpFor(DWORD ms) {
  const DWORD start = ::GetTickCount();
  while (::GetTickCount() - start < ms) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: webview_game REPORT URL [--view EXE] [--fake DLL] [--hostile] "
                         "[--close] [--hold FILE]\n");
    return 2;
  }
  // Opened first, so early failures also reach the file; if it cannot be opened, Report still
  // writes to stdout and the window.
  g.report = _wfopen(argv[1], L"w");
  const std::wstring url = argv[2];
  std::wstring view_exe = kit_test::ExeDir() + L"qzLayoutView.exe", fake, hold;
  bool close = false;
  UINT settle_ms = 0;
  // Options that are unknown, or that lack their value, are skipped without an error.
  for (int i = 3; i < argc; ++i) {
    const std::wstring a = argv[i];
    if (a == L"--view" && i + 1 < argc) view_exe = argv[++i];
    else if (a == L"--fake" && i + 1 < argc) fake = argv[++i];
    else if (a == L"--hold" && i + 1 < argc) hold = argv[++i];
    else if (a == L"--settle" && i + 1 < argc) settle_ms = static_cast<UINT>(_wtoi(argv[++i]));
    else if (a == L"--hostile") g.hostile = true;
    else if (a == L"--close") close = true;
  }
  // Held until wmain returns, so the registration covers the view's whole run.
  std::unique_ptr<webview_test::ScopedFakeControl> registration;
  if (!fake.empty()) {
    registration.reset(new webview_test::ScopedFakeControl(fake));
    if (!registration->Ok()) {
      Report("could not register the stand-in control");
      return 3;
    }
  }

  WNDCLASSW wc = {};
  wc.lpfnWndProc = GameProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QzTestGame";
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  ::RegisterClassW(&wc);
  // 601 pixels wide at (100, 50): the view belongs at x 701, 400 by 400.
  g.window = ::CreateWindowExW(0, wc.lpszClassName, L"qzmain test game",
                               WS_POPUP | WS_BORDER | WS_VISIBLE, 100, 50, 601, 400, nullptr,
                               nullptr, wc.hInstance, nullptr);
  RECT game;
  ::GetWindowRect(g.window, &game);
  Report("game window " + RectText(game));

  // The command line is the tag, class, title and URL, then the game window's handle as a decimal
  // number.
  const std::wstring args = std::wstring(L"__QZLAYOUTVIEW_QZMAIN_TAG__ ") + kViewClass + L" " +
                            kViewTitle + L" " + url + L" " +
                            std::to_wstring(static_cast<long>(reinterpret_cast<intptr_t>(g.window)));
  Report("starting the view: " + Narrow(args));
  kit_test::ChildProcess view;
  if (!view.Start(view_exe, args)) {
    Report("the view did not start");
    return 4;
  }
  ::SetTimer(g.window, kGiveUpTimer, 60000, nullptr);
  // A settle time also keeps GameProc from ending the loop after the answers.
  g.settle = settle_ms > 0;
  if (g.settle) ::SetTimer(g.window, kSettleTimer, settle_ms, nullptr);
  MSG msg;
  BOOL got;
  while ((got = ::GetMessageW(&msg, nullptr, 0, 0)) > 0) ::DispatchMessageW(&msg);
  // GetMessageW returns -1 on failure, which counts as 1; otherwise the WM_QUIT's wParam is the
  // PostQuitMessage code: 0 after the answers or the settle time, 1 after giving up.
  const int loop_result = got == 0 ? static_cast<int>(msg.wParam) : 1;
  ::KillTimer(g.window, kGiveUpTimer);
  ::KillTimer(g.window, kSettleTimer);

  // Its start-up (docking included) is over once it waits for input in its loop.
  ::WaitForInputIdle(view.Handle(), 30000);
  // Found again by class and title; when there is no such window, both the report and the closing
  // messages are skipped.
  HWND view_window = ::FindWindowW(kViewClass, (std::wstring(kViewTitle) + L"_qaclient").c_str());
  RECT docked = {};
  if (view_window && ::GetWindowRect(view_window, &docked)) {
    wchar_t title[300];
    ::GetWindowTextW(view_window, title, 300);
    Report("view window " + RectText(docked) + " titled " + Narrow(title));
  }
  // Creating the file signals that a screenshot may be taken; its deletion is awaited for up to
  // 600 * 100 ms = 60 s while messages are pumped, so both windows stay painted.
  if (!hold.empty()) {
    PumpFor(500);  // both windows painted
    FILE* f = _wfopen(hold.c_str(), L"w");
    if (f) std::fclose(f);
    for (int i = 0; i < 600 && ::GetFileAttributesW(hold.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) {
      PumpFor(100);
    }
  }
  // Posted rather than sent, so this thread does not wait on the view's handling and goes straight
  // on to wait for its exit.
  if (view_window) {
    if (close) {
      ::PostMessageW(view_window, WM_CLOSE, 0, 0);
      Report("closing the view");
    } else {
      ::PostMessageW(view_window, WM_KEYDOWN, VK_ESCAPE, 0);
      ::PostMessageW(view_window, WM_KEYUP, VK_ESCAPE, 0);
      Report("pressing Escape in the view");
    }
  }
  // Wait's -1000 is read as the 20 s having passed without an exit.
  const int code = view.Wait(20000);
  Report(code == -1000 ? std::string("the view did not exit") : "view exit " + std::to_string(code));
  if (g.report) std::fclose(g.report);
  // The run passes only when the loop ended with 0 and the view exited with 0.
  return loop_result == 0 && code == 0 ? 0 : 1;
}

// The view's window in this process: docking, the window procedure, the keyboard filter and
// the page requests, with the stand-in control registered for this process only.
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>

#include "in_process_control.h"
#include "game_exchange.h"
#include "layout_view.h"
#include "page_log_file.h"
#include "record_bytes.h"

namespace qzview {
namespace {

// Default handling only; the tests never dispatch, so messages the view posts to the game stay
// queued for PeekMessageW.
LRESULT CALLBACK PlainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return ::DefWindowProcW(w, m, wp, lp);
}

// A key message that is built but never sent, for IsDialogKeyMessage; every field other than hwnd,
// message and wParam is zero.
MSG KeyMessage(HWND window, UINT message, WPARAM key) {
  MSG msg = {};
  msg.hwnd = window;
  msg.message = message;
  msg.wParam = key;
  return msg;
}

// Removes a pending WM_QUIT, so it reports whether the view's closing path posted one.
bool QuitPosted() {
  MSG msg;
  return ::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
}

// One view per process (its state is process-wide), beside a "game" window of this thread.
class ViewWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(::OleInitialize(nullptr)));
    ASSERT_TRUE(stand_in_.Register());

    WNDCLASSW wc = {};
    wc.lpfnWndProc = PlainProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"WvTestGame";
    ::RegisterClassW(&wc);
    game_ = ::CreateWindowExW(0, wc.lpszClassName, L"game", WS_POPUP | WS_VISIBLE, 100, 50, 601,
                              400, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(game_, nullptr);

    ASSERT_TRUE(ParseViewArgs((std::wstring(kViewTag) + L" WvTestView title http://127.0.0.1/p " +
                               std::to_wstring(reinterpret_cast<intptr_t>(game_)))
                                  .c_str(),
                              &State().args));
    // The parsed handle becomes the window the view is placed beside and posts its requests to.
    State().parent_window = State().args.parent;
    ASSERT_TRUE(QzLayoutView::GetInstance().InitInstance(::GetModuleHandleW(nullptr), SW_SHOW));
    view_ = State().view_window;
  }
  // The reverse of SetUp: the control is closed before its class object is revoked, and both
  // happen before OleUninitialize.
  void TearDown() override {
    Browser().Close();
    stand_in_.Revoke();
    ::OleUninitialize();
  }

  webview_test::PageLogFile log_{webview_test::TempFile(L"view_page")};
  HWND game_ = nullptr;
  HWND view_ = nullptr;
  webview_test::InProcessStandIn stand_in_;
};

TEST_F(ViewWindow, DockedTitledAndNavigated) {
  wchar_t title[64];
  ::GetWindowTextW(view_, title, 64);
  EXPECT_STREQ(title, L"title_qaclient");
  RECT r;
  ::GetWindowRect(view_, &r);
  // 701 is the game window's left of 100 plus its width of 601; the top matches the game's 50.
  EXPECT_EQ(r.left, 701);
  EXPECT_EQ(r.top, 50);
  EXPECT_EQ(r.right - r.left, 400);
  EXPECT_EQ(r.bottom - r.top, 400);
  EXPECT_TRUE(Browser().IsCreated());
  EXPECT_TRUE(log_.Has("navigate\thttp://127.0.0.1/p"));
}

TEST_F(ViewWindow, SizeCopyDataAndClose) {
  // Minimised: the control keeps its size; restored: it takes the client area again.
  const size_t rects = log_.CountStartingWith("rects");
  EXPECT_EQ(::SendMessageW(view_, WM_SIZE, SIZE_MINIMIZED, 0), 0);
  EXPECT_EQ(log_.CountStartingWith("rects"), rects);
  EXPECT_EQ(::SendMessageW(view_, WM_SIZE, SIZE_RESTORED, 0), 0);
  EXPECT_EQ(log_.CountStartingWith("rects"), rects + 1);

  // 32 bytes: id -5, level 42, account "abc", and 'x' at 28 followed by a zero pair at 30 that
  // ends the nickname.
  const RecordBytes user = RecordBytes(32).At(0, -5).At(4, 42).Text(8, "abc").Wide(28, L"x");
  // The same bytes under dwData 0x5119 must produce no call, so exactly one "call" line is
  // expected.
  for (ULONG_PTR kind : {COPYDATA_USER_INFO, ULONG_PTR{0x5119}}) {
    COPYDATASTRUCT cds = {kind, static_cast<DWORD>(user.data.size()),
                          const_cast<char*>(user.data.data())};
    EXPECT_EQ(::SendMessageW(view_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 0);
  }
  EXPECT_EQ(log_.CountStartingWith("call\t"), 1u);
  EXPECT_TRUE(log_.Has("call\tprocessUserInfo(4)\tabc\t42\t-5\tx"));

  // The close button ends the loop without destroying the window first.
  EXPECT_EQ(::SendMessageW(view_, WM_CLOSE, 0, 0), 0);
  // The WM_QUIT is checked and removed here, while the window still exists.
  EXPECT_TRUE(QuitPosted());
  EXPECT_TRUE(::IsWindow(view_));
}

// Two equal requests arrive as two messages, and a pair other than eventType does not stop a
// request.
TEST_F(ViewWindow, PageRequestsArePostedToTheGame) {
  Browser().OnScriptMsg("eventType:requestGameInfo");
  Browser().OnScriptMsg("eventType:requestGameInfo");
  Browser().OnScriptMsg("from:shop,eventType:requestUserInfo");
  const UINT want[] = {WM_REQUEST_GAME_INFO, WM_REQUEST_GAME_INFO, WM_REQUEST_USER_INFO};
  for (UINT message : want) {
    MSG msg;
    // The range filter takes only the two request messages, in the order they were posted.
    ASSERT_TRUE(::PeekMessageW(&msg, game_, WM_REQUEST_USER_INFO, WM_REQUEST_GAME_INFO, PM_REMOVE));
    EXPECT_EQ(msg.message, message);
    EXPECT_EQ(msg.wParam, 0u);
    EXPECT_EQ(msg.lParam, 0);
  }
  MSG extra;
  EXPECT_FALSE(::PeekMessageW(&extra, game_, WM_REQUEST_USER_INFO, WM_REQUEST_GAME_INFO, PM_REMOVE));
}

TEST_F(ViewWindow, ActivationKeepsTheViewBehindTheGame) {
  EXPECT_EQ(::SendMessageW(view_, WM_ACTIVATE, WA_ACTIVE, 0), 0);
  // GW_HWNDNEXT is the window just below the game in z-order, so the view sits directly beneath
  // it.
  EXPECT_EQ(::GetWindow(game_, GW_HWNDNEXT), view_);
}

TEST_F(ViewWindow, KeyboardFilter) {
  // Keys the page types with go the normal way, in every key and character message.
  for (UINT message : {UINT{WM_KEYDOWN}, UINT{WM_CHAR}, UINT{WM_KEYUP}}) {
    for (WPARAM key : {WPARAM{VK_RETURN}, WPARAM{VK_BACK}, WPARAM{VK_LEFT}, WPARAM{VK_RIGHT}}) {
      MSG msg = KeyMessage(view_, message, key);
      // false means the message is left for TranslateMessage and DispatchMessage; true means the
      // filter consumed it.
      EXPECT_FALSE(IsDialogKeyMessage(view_, &msg)) << message << " " << key;
    }
  }
  MSG other = KeyMessage(view_, WM_KEYDOWN, 'A');
  EXPECT_TRUE(IsDialogKeyMessage(view_, &other));
  MSG elsewhere = KeyMessage(game_, WM_KEYDOWN, 'A');  // not the view's: left to dispatch
  // A message for another window is not filtered, even though it is a key the view would consume.
  EXPECT_FALSE(IsDialogKeyMessage(view_, &elsewhere));
}

TEST_F(ViewWindow, EscapeThroughTheDialogFilterClosesTheView) {
  // IsDialogMessageW turns Escape into WM_COMMAND IDCANCEL before the window sees the key.
  MSG escape = KeyMessage(view_, WM_KEYDOWN, VK_ESCAPE);
  EXPECT_TRUE(IsDialogKeyMessage(view_, &escape));
  // Handling Escape destroyed the window and posted a quit.
  EXPECT_FALSE(::IsWindow(view_));
  EXPECT_TRUE(QuitPosted());
}

TEST_F(ViewWindow, EscapeKeyAndOtherCommands) {
  // IDOK and an ordinary key leave the window alone; only Escape destroys it.
  EXPECT_EQ(::SendMessageW(view_, WM_COMMAND, IDOK, 0), 0);
  EXPECT_TRUE(::IsWindow(view_));
  EXPECT_EQ(::SendMessageW(view_, WM_KEYDOWN, 'A', 0), 0);
  EXPECT_TRUE(::IsWindow(view_));
  EXPECT_EQ(::SendMessageW(view_, WM_KEYDOWN, VK_ESCAPE, 0), 0);
  EXPECT_FALSE(::IsWindow(view_));
  EXPECT_TRUE(QuitPosted());
}

}  // namespace
}  // namespace qzview

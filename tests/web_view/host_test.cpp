// The browser host with a control: the stand-in control, registered for this process only,
// and the system control as this machine's Wine has it (a shell without a page engine).
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>

#include <functional>

#include "in_process_control.h"
#include "page_log_file.h"
#include "qz_web_browser.h"

namespace qzview {
namespace {

using webview_test::PageLogFile;

LRESULT CALLBACK PlainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return ::DefWindowProcW(w, m, wp, lp);
}

// A visible top-level window for the control to live in.
class HostWindow {
 public:
  HostWindow() {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = PlainProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"WebViewTestHost";
    ::RegisterClassW(&wc);
    window_ = ::CreateWindowExW(0, wc.lpszClassName, L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                10, 10, 500, 400, nullptr, nullptr, wc.hInstance, nullptr);
  }
  ~HostWindow() { ::DestroyWindow(window_); }
  HWND Get() const { return window_; }

 private:
  HWND window_;
};

// Runs the thread's messages until `done` or a generous time-out.
bool PumpUntil(const std::function<bool()>& done, DWORD timeout_ms = 20000) {
  const DWORD start = ::GetTickCount();
  while (!done()) {
    if (::GetTickCount() - start > timeout_ms) return false;
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return true;
}

class OleThread : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(::OleInitialize(nullptr))); }
  void TearDown() override { ::OleUninitialize(); }
};

// The stand-in's class object registered in this process only: no registry is touched.
class FakeControl : public OleThread {
 protected:
  void SetUp() override {
    OleThread::SetUp();
    ASSERT_TRUE(stand_in_.Register());
  }
  void TearDown() override {
    host_.Close();
    stand_in_.Revoke();
    OleThread::TearDown();
  }

  PageLogFile log_{webview_test::TempFile(L"host_page")};
  HostWindow window_;
  QZWebBrowser host_;
  webview_test::InProcessStandIn stand_in_;
};

TEST_F(FakeControl, LifeCycle) {
  ASSERT_TRUE(host_.Initialize(window_.Get()));
  EXPECT_TRUE(host_.IsCreated());
  EXPECT_TRUE(host_.IsVisible());
  for (const char* line : {"hostnames\tQzHostName", "doverb\t-1", "toolbar\t1", "silent\ttrue"}) {
    EXPECT_TRUE(log_.Has(line)) << line;
  }
  EXPECT_GT(host_.RefCount(), 0);  // the control holds its site

  // A second start changes nothing.
  EXPECT_FALSE(host_.Initialize(window_.Get()));
  EXPECT_EQ(log_.CountStartingWith("doverb"), 1u);

  HWND embedding = host_.GetEmbeddingWindow();
  ASSERT_NE(embedding, nullptr);
  EXPECT_EQ(::GetParent(embedding), window_.Get());

  ASSERT_TRUE(host_.SetBrowserRect(RECT{0, 0, 300, 200}));
  EXPECT_TRUE(log_.Has("extent\t300\t200"));
  EXPECT_TRUE(log_.Has("rects\t0\t0\t300\t200"));

  host_.Hide();
  EXPECT_FALSE(host_.IsVisible());
  EXPECT_FALSE(::IsWindowVisible(embedding));
  // Showing again fits the control to the host's client area first.
  ASSERT_TRUE(::SetWindowPos(window_.Get(), nullptr, 0, 0, 420, 330, SWP_NOMOVE | SWP_NOZORDER));
  RECT client;
  ::GetClientRect(window_.Get(), &client);
  ASSERT_TRUE(host_.Show());
  EXPECT_TRUE(::IsWindowVisible(embedding));
  EXPECT_TRUE(log_.Has("rects\t0\t0\t" + std::to_string(client.right) + "\t" +
                       std::to_string(client.bottom)));

  host_.Close();
  EXPECT_TRUE(log_.Has("close"));
  EXPECT_FALSE(host_.IsCreated());
  EXPECT_EQ(host_.ControlObject(), nullptr);
  EXPECT_FALSE(host_.OpenUrl("http://127.0.0.1/"));
  EXPECT_EQ(host_.RefCount(), 0);  // the control let go of its site
}

TEST_F(FakeControl, PageCallsAndAnswers) {
  ASSERT_TRUE(host_.Initialize(window_.Get()));
  std::string result = "untouched";
  EXPECT_FALSE(host_.CallScriptFunction("answerNumber", {}, &result));  // no document yet
  EXPECT_EQ(result, "untouched");

  ASSERT_TRUE(host_.OpenUrl("http://127.0.0.1/page?x=\xE4\xB8\xAD"));
  EXPECT_TRUE(log_.Has("navigate\thttp://127.0.0.1/page?x=\xE4\xB8\xAD"));

  ASSERT_TRUE(host_.CallScriptFunction("processUserInfo", {"a", "\xE4\xB8\xAD", ""}, &result));
  EXPECT_EQ(result, "");
  EXPECT_TRUE(log_.Has("call\tprocessUserInfo(3)\ta\t\xE4\xB8\xAD\t"));  // the list's own order

  struct Case {
    const char* function;
    bool ok;
    const char* text;
  } cases[] = {
      {"answerNumber", true, "42"},
      {"answerFraction", true, ""},  // a double is no text
      {"answerText", true, "\xE6\x88\x90\xE5\x8A\x9F"},
      {"answerYes", true, "-1"},
      {"answerSingle", true, "2.5"},
      {"processGameInfo", true, ""},  // no return value
      {"throws", false, ""},
      {"noSuchFunction", false, ""},  // untouched only without a script object
  };
  for (const Case& c : cases) {
    result = "untouched";
    EXPECT_EQ(host_.CallScriptFunction(c.function, {}, &result), c.ok) << c.function;
    EXPECT_EQ(result, c.text) << c.function;
  }

  EXPECT_TRUE(host_.GetScriptVariable("pageTitle", &result));
  EXPECT_EQ(result, "stand-in page");
  EXPECT_TRUE(host_.SetScriptVariable("pageTitle", "\xE6\xB8\xB8\xE6\x88\x8F"));
  EXPECT_TRUE(host_.GetScriptVariable("pageTitle", &result));
  EXPECT_EQ(result, "\xE6\xB8\xB8\xE6\x88\x8F");
  EXPECT_FALSE(host_.SetScriptVariable("noSuchVariable", "x"));
}

TEST_F(FakeControl, PageMessagesReachListeners) {
  ASSERT_TRUE(host_.Initialize(window_.Get()));
  std::vector<std::string> events;
  host_.AddEventListener("requestUserInfo", [&](const ParamMap& p) {
    events.push_back("user " + FormatKeyValueList(p));
  });
  host_.AddEventListener("requestGameInfo", [&](const ParamMap&) { events.push_back("game"); });
  ASSERT_TRUE(host_.OpenUrl(
      "http://127.0.0.1/p?say=eventType:requestUserInfo,from:shop|eventType:requestGameInfo"));
  ASSERT_TRUE(PumpUntil([&] { return events.size() >= 2; }));
  EXPECT_EQ(events, (std::vector<std::string>{"user eventType:requestUserInfo,from:shop,", "game"}));
  EXPECT_TRUE(log_.Has("external\teventType:requestGameInfo\t00000000"));
}

// Wine's own control: it is created, activated and navigated, but with no page engine there is
// never a document, so page calls fail cleanly.
TEST_F(OleThread, SystemControlWithoutPageEngine) {
  HostWindow window;
  QZWebBrowser host;
  ASSERT_TRUE(host.Initialize(window.Get()));
  EXPECT_TRUE(host.IsCreated());
  EXPECT_NE(host.GetEmbeddingWindow(), nullptr);
  EXPECT_TRUE(host.SetBrowserRect(RECT{0, 0, 200, 100}));
  EXPECT_TRUE(host.OpenUrl("about:blank"));
  PumpUntil([] { return false; }, 300);  // give a navigation the chance to fail
  std::string result = "untouched";
  EXPECT_FALSE(host.CallScriptFunction("f", {"x"}, &result));
  EXPECT_EQ(host.GetScriptDispatch(), nullptr);
  host.Hide();
  EXPECT_FALSE(host.IsVisible());
  EXPECT_TRUE(host.Show());
  host.Close();
  EXPECT_FALSE(host.IsCreated());
  EXPECT_FALSE(host.SetBrowserRect(RECT{0, 0, 200, 100}));
}

}  // namespace
}  // namespace qzview

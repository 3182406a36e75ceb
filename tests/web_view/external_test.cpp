// window.external and the host's COM identity, driven directly as a page and a control would.
#include <gtest/gtest.h>

#include "qz_web_browser.h"

namespace qzview {
namespace {

// The VARIANT owns a string from SysAllocString, and each test frees it with VariantClear.
// Bstr(nullptr) yields a null bstrVal.
VARIANT Bstr(const wchar_t* text) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = ::SysAllocString(text);
  return v;
}

VARIANT Int(LONG value) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

// Only the exact-case name "OnScriptMsg" maps to id 3. Every other name gets DISPID_UNKNOWN, and
// the call reports DISP_E_UNKNOWNNAME while still filling the ids it knows. Slots start at 77 to
// prove each one is written. An empty list succeeds.
TEST(External, NameLookup) {
  QZWebBrowser host;
  wchar_t exact[] = L"OnScriptMsg", lower[] = L"onScriptMsg", other[] = L"OnScriptMsgX";
  struct Case {
    std::vector<LPOLESTR> names;
    HRESULT hr;
    std::vector<DISPID> ids;
  } cases[] = {
      {{exact}, S_OK, {3}},
      {{lower}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
      {{exact, other}, DISP_E_UNKNOWNNAME, {3, DISPID_UNKNOWN}},
      {{}, S_OK, {}},
  };
  for (Case& c : cases) {
    std::vector<DISPID> ids(c.names.size(), 77);
    EXPECT_EQ(host.GetIDsOfNames(IID_NULL, c.names.data(), static_cast<UINT>(c.names.size()), 0,
                                 ids.data()),
              c.hr);
    EXPECT_EQ(ids, c.ids);
  }
}

// The message is read from rgvarg[0], the script's last argument. When that is no string, when
// there are no arguments, or when the string is null, no listener runs. Yet each call returns S_OK
// with a VARIANT_TRUE result.
TEST(External, InvokePassesTheLastStringArgument) {
  QZWebBrowser host;
  std::vector<std::string> seen;
  host.AddEventListener("e", [&](const ParamMap& p) { seen.push_back(p.at("n")); });
  struct Case {
    std::vector<VARIANT> args;  // last script argument first, as IDispatch carries them
    std::vector<std::string> want;
  } cases[] = {
      {{Bstr(L"eventType:e,n:1"), Int(5)}, {"1"}},             // (5, "…1")
      {{Bstr(L"eventType:e,n:2"), Bstr(L"eventType:e,n:x")}, {"2"}},  // two strings: the second
      {{Int(7)}, {}},
      {{}, {}},
      {{Bstr(nullptr)}, {}},  // a null string is an empty message
  };
  for (Case& c : cases) {
    seen.clear();
    // An empty case passes a null rgvarg with a count of 0, and there are no named arguments.
    DISPPARAMS params = {c.args.empty() ? nullptr : c.args.data(), nullptr,
                         static_cast<UINT>(c.args.size()), 0};
    VARIANT result;
    ::VariantInit(&result);
    EXPECT_EQ(host.Invoke(DISPID_ON_SCRIPT_MSG, IID_NULL, 0, DISPATCH_METHOD, &params, &result,
                          nullptr, nullptr),
              S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);
    EXPECT_EQ(seen, c.want);
    for (VARIANT& v : c.args) ::VariantClear(&v);
  }
}

// Other ids return S_OK and leave result at VT_EMPTY. A property read of 3 answers VT_BOOL without
// dispatching. A method call with null params does nothing, while one with params but no result
// pointer still reaches the listener once.
TEST(External, InvokeOtherForms) {
  QZWebBrowser host;
  int calls = 0;
  host.AddEventListener("e", [&](const ParamMap&) { ++calls; });
  VARIANT arg = Bstr(L"eventType:e");
  DISPPARAMS params = {&arg, nullptr, 1, 0};
  VARIANT result;
  ::VariantInit(&result);
  // Another member: nothing, not even a result.
  EXPECT_EQ(host.Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_EMPTY);
  // Reading the member: the page's probe for the bridge.
  EXPECT_EQ(host.Invoke(3, IID_NULL, 0, DISPATCH_PROPERTYGET, &params, &result, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(host.Invoke(3, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(host.Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(calls, 1);
  ::VariantClear(&arg);
}

// Messages are comma-separated key:value pairs, and keys are case-sensitive. A leading blank
// spoils the eventType key, and an extra colon spoils its value. The first eventType wins, empty
// pairs are skipped, and the listener gets the whole map, which FormatKeyValueList writes
// eventType first with each pair ending in a comma.
TEST(External, ScriptMessages) {
  QZWebBrowser host;
  std::vector<std::string> seen;
  host.AddEventListener("requestUserInfo", [&](const ParamMap& p) {
    seen.push_back("user:" + FormatKeyValueList(p));
  });
  host.AddEventListener("requestGameInfo", [&](const ParamMap&) { seen.push_back("game"); });
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"eventType:requestGameInfo,eventType:requestUserInfo", {"game"}},
      {"eventType:requestGameInfo:now", {}},
      {" eventType:requestGameInfo", {}},
      {"from:shop,,eventType:requestUserInfo,", {"user:eventType:requestUserInfo,from:shop,"}},
      {"EventType:requestGameInfo", {}},
      {"eventType:requestNothing", {}},
  };
  for (const Case& c : cases) {
    seen.clear();
    host.OnScriptMsg(c.text);
    EXPECT_EQ(seen, c.want) << c.text;
  }
}

// Five interfaces share one IUnknown identity. IOleWindow, IOleInPlaceUIWindow and IStorage are
// refused, and the out pointer, preset to &host, is set to null. Every AddRef and Release moves
// one shared count, and reaching 0 deletes nothing, because the host lives on the stack.
// GetExternal then hands out the IDispatch and raises the count to 1.
TEST(HostIdentity, OneObjectBehindFiveInterfaces) {
  QZWebBrowser host;
  IUnknown* unknown = nullptr;
  ASSERT_EQ(host.QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  const IID ids[] = {IID_IDispatch, IID_IOleInPlaceFrame, IID_IOleClientSite, IID_IOleInPlaceSite,
                     IID_IDocHostUIHandler};
  for (const IID& iid : ids) {
    IUnknown* p = nullptr;
    ASSERT_EQ(host.QueryInterface(iid, reinterpret_cast<void**>(&p)), S_OK);
    IUnknown* back = nullptr;
    ASSERT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
    EXPECT_EQ(back, unknown);  // the same identity from every interface
    back->Release();
    p->Release();
  }
  for (const IID& iid : {IID_IOleWindow, IID_IOleInPlaceUIWindow, IID_IStorage}) {
    void* p = &host;
    EXPECT_EQ(host.QueryInterface(iid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
  }
  // AddRef through any interface moves the one count; reaching 0 frees nothing.
  const LONG before = host.RefCount();
  static_cast<IOleInPlaceSite*>(&host)->AddRef();
  static_cast<IDocHostUIHandler*>(&host)->AddRef();
  EXPECT_EQ(host.RefCount(), before + 2);
  EXPECT_EQ(static_cast<IOleClientSite*>(&host)->Release(), static_cast<ULONG>(before + 1));
  unknown->Release();
  static_cast<IOleInPlaceFrame*>(&host)->Release();
  EXPECT_EQ(host.RefCount(), 0);
  IDispatch* external = nullptr;
  EXPECT_EQ(host.GetExternal(&external), S_OK);  // still alive
  EXPECT_EQ(external, static_cast<IDispatch*>(&host));
  EXPECT_EQ(host.RefCount(), 1);
}

TEST(HostIdentity, SiteAnswers) {
  QZWebBrowser host;
  DOCHOSTUIINFO info = {};
  info.cbSize = 0xCCCC;  // the host writes its own size, whatever the control passed
  info.dwDoubleClick = DOCHOSTUIDBLCLK_SHOWCODE;
  ASSERT_EQ(host.GetHostInfo(&info), S_OK);
  EXPECT_EQ(info.dwFlags, static_cast<DWORD>(DOCHOSTUIFLAG_FLAT_SCROLLBAR));
  // The control's structure as it is laid out: three 32-bit fields and two text pointers.
#ifdef _WIN64
  constexpr ULONG kHostInfoSize = 32;
#else
  // A 32-bit layout has three DWORDs (12) plus two 4-byte pointers (8), giving 20. On 64-bit, 12
  // is padded to 16 before two 8-byte pointers, giving 32.
  constexpr ULONG kHostInfoSize = 20;
#endif
  EXPECT_EQ(info.cbSize, kHostInfoSize);
  EXPECT_EQ(info.dwDoubleClick, static_cast<DWORD>(DOCHOSTUIDBLCLK_SHOWCODE));  // left alone
  // Returning S_OK from ShowContextMenu tells the control that the host handled it, so no menu
  // appears.
  EXPECT_EQ(host.ShowContextMenu(0, nullptr, nullptr, nullptr), S_OK);  // no menu shown
  EXPECT_EQ(host.TranslateAccelerator(nullptr, nullptr, 0), E_NOTIMPL);
  IOleContainer* container = reinterpret_cast<IOleContainer*>(&host);
  EXPECT_EQ(host.GetContainer(&container), E_NOINTERFACE);
  EXPECT_EQ(container, nullptr);

  IOleInPlaceFrame* frame = nullptr;
  IOleInPlaceUIWindow* doc = reinterpret_cast<IOleInPlaceUIWindow*>(&host);
  RECT pos = {}, clip = {};
  OLEINPLACEFRAMEINFO frame_info = {};
  frame_info.cAccelEntries = 9;
  // The frame is the host itself and is AddRef'd, hence the Release below. The document window is
  // set to null, and the frame info is rewritten, with cAccelEntries going from 9 to 0.
  ASSERT_EQ(host.GetWindowContext(&frame, &doc, &pos, &clip, &frame_info), S_OK);
  EXPECT_EQ(frame, static_cast<IOleInPlaceFrame*>(&host));
  EXPECT_EQ(doc, nullptr);
  EXPECT_FALSE(frame_info.fMDIApp);
  EXPECT_EQ(frame_info.cAccelEntries, 0u);
  frame->Release();
}

// With no control, every call fails, result stays as it was, and Hide and Close do nothing.
TEST(HostBeforeInitialize, NothingReachesAControl) {
  QZWebBrowser host;
  EXPECT_FALSE(host.SetBrowserRect(RECT{0, 0, 10, 10}));
  EXPECT_FALSE(host.Show());
  EXPECT_FALSE(host.OpenUrl("http://127.0.0.1/"));
  EXPECT_EQ(host.GetEmbeddingWindow(), nullptr);
  EXPECT_EQ(host.GetScriptDispatch(), nullptr);
  std::string result = "untouched";
  EXPECT_FALSE(host.CallScriptFunction("f", {}, &result));
  EXPECT_EQ(result, "untouched");
  EXPECT_FALSE(host.GetScriptVariable("v", &result));
  EXPECT_FALSE(host.SetScriptVariable("v", "x"));
  host.Hide();
  host.Close();
  EXPECT_FALSE(host.IsCreated());
}

}  // namespace
}  // namespace qzview

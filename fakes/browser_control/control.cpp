/*
 * Acts as the embedded browser control toward its host: it keeps the client site, makes its child
 * window during in-place activation in DoVerb, and logs each host call through LogLine. Navigate2
 * stores the URL, makes the Document and posts kPlayMessage. The page window then calls PlayPage,
 * which calls the site's window.external OnScriptMsg once for each piece of the URL's say= value.
 * Close drops the site, document and window, and the destructor calls it too.
 */
#include "control.h"

#include <mshtmhst.h>

#include <cstdio>

#include "page_log.h"
#include "page_window.h"
#include "script.h"

namespace fake_browser {

extern LONG g_objects;

Control::Control() { ::InterlockedIncrement(&g_objects); }

Control::~Control() {
  // Drops the site, document and window if the host never closed the control; Close returns at
  // once when nothing is held, so no second close line is logged.
  Close(OLECLOSE_NOSAVE);
  ::InterlockedDecrement(&g_objects);
}

STDMETHODIMP Control::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleObject)) {
    *out = static_cast<IOleObject*>(this);
  } else if (IsEqualIID(riid, IID_IOleWindow) || IsEqualIID(riid, IID_IOleInPlaceObject)) {
    *out = static_cast<IOleInPlaceObject*>(this);
  } else if (IsEqualIID(riid, IID_IOleInPlaceActiveObject)) {
    *out = static_cast<IOleInPlaceActiveObject*>(this);
  } else if (IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IWebBrowser) ||
             IsEqualIID(riid, IID_IWebBrowserApp) || IsEqualIID(riid, IID_IWebBrowser2)) {
    *out = static_cast<IWebBrowser2*>(this);
  } else if (IsEqualIID(riid, IID_IPersist) || IsEqualIID(riid, IID_IPersistStorage)) {
    *out = static_cast<IPersistStorage*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) Control::AddRef() { return ::InterlockedIncrement(&refs_); }

STDMETHODIMP_(ULONG) Control::Release() {
  const LONG left = ::InterlockedDecrement(&refs_);
  if (left == 0) delete this;
  return left;
}

// Takes the new site's reference before releasing the old one, so passing the current site again
// never frees it in between.
STDMETHODIMP Control::SetClientSite(IOleClientSite* site) {
  if (site) site->AddRef();
  if (site_) site_->Release();
  site_ = site;
  return S_OK;
}

STDMETHODIMP Control::GetClientSite(IOleClientSite** site) {
  if (!site) return E_POINTER;
  *site = site_;
  if (site_) site_->AddRef();
  return S_OK;
}

STDMETHODIMP Control::SetHostNames(LPCOLESTR app, LPCOLESTR) {
  LogLine("hostnames\t" + Narrow(app));
  return S_OK;
}

STDMETHODIMP Control::Close(DWORD) {
  if (!site_ && !window_ && !document_) return S_OK;
  LogLine("close");
  if (window_) ::DestroyWindow(window_);
  window_ = nullptr;
  if (document_) document_->Release();
  document_ = nullptr;
  if (site_) site_->Release();
  site_ = nullptr;
  return S_OK;
}

STDMETHODIMP Control::DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent,
                             LPCRECT rect) {
  char line[96];
  std::snprintf(line, sizeof line, "doverb\t%ld", static_cast<long>(verb));
  LogLine(line);
  // A site passed with the verb replaces the stored one; without any site or a parent window there
  // is nothing to activate in.
  if (site && site != site_) SetClientSite(site);
  if (!site_ || !parent) return E_INVALIDARG;
  // In-place activation as the system control does it: ask the site, then make the window.
  IOleInPlaceSite* in_place = nullptr;
  if (FAILED(site_->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&in_place)))) {
    return E_NOINTERFACE;
  }
  HRESULT hr = in_place->CanInPlaceActivate();
  // Only S_OK activates; S_FALSE or a failure leaves the window uncreated, so the method ends with
  // E_FAIL unless an earlier DoVerb made it.
  if (hr == S_OK) {
    in_place->OnInPlaceActivate();
    IOleInPlaceFrame* frame = nullptr;
    IOleInPlaceUIWindow* doc = nullptr;
    RECT pos = rect ? *rect : RECT{};
    RECT clip = pos;
    OLEINPLACEFRAMEINFO info = {};
    info.cb = sizeof info;
    // The site may correct pos, the rectangle the window is created with; the frame and document
    // windows it returns are not kept and are released at once.
    if (SUCCEEDED(in_place->GetWindowContext(&frame, &doc, &pos, &clip, &info))) {
      if (frame) frame->Release();
      if (doc) doc->Release();
    }
    if (!window_) window_ = CreatePageWindow(parent, pos, this);
    in_place->OnUIActivate();
  }
  in_place->Release();
  return window_ ? S_OK : E_FAIL;
}

STDMETHODIMP Control::SetExtent(DWORD, SIZEL* size) {
  if (!size) return E_POINTER;
  char line[64];
  std::snprintf(line, sizeof line, "extent\t%ld\t%ld", static_cast<long>(size->cx),
                static_cast<long>(size->cy));
  LogLine(line);
  return S_OK;
}

STDMETHODIMP Control::GetMiscStatus(DWORD, DWORD* status) {
  if (!status) return E_POINTER;
  *status = OLEMISC_SETCLIENTSITEFIRST | OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_INSIDEOUT;
  return S_OK;
}

STDMETHODIMP Control::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = window_;
  return window_ ? S_OK : E_FAIL;
}

STDMETHODIMP Control::InPlaceDeactivate() { return S_OK; }

STDMETHODIMP Control::SetObjectRects(LPCRECT pos, LPCRECT) {
  if (!pos) return E_POINTER;
  char line[96];
  std::snprintf(line, sizeof line, "rects\t%ld\t%ld\t%ld\t%ld", static_cast<long>(pos->left),
                static_cast<long>(pos->top), static_cast<long>(pos->right),
                static_cast<long>(pos->bottom));
  LogLine(line);
  if (window_) {
    ::MoveWindow(window_, pos->left, pos->top, pos->right - pos->left, pos->bottom - pos->top,
                 TRUE);
  }
  return S_OK;
}

STDMETHODIMP Control::TranslateAccelerator(LPMSG msg) {
  // Only key presses: the host offers every message the dialog filter took.
  if (msg && msg->message == WM_KEYDOWN) {
    char line[48];
    std::snprintf(line, sizeof line, "accelerator\t%u", static_cast<unsigned>(msg->wParam));
    LogLine(line);
  }
  // S_FALSE tells the host the message was not used, so it goes on to dispatch it itself.
  return S_FALSE;
}

STDMETHODIMP Control::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_WebBrowser;
  return S_OK;
}

STDMETHODIMP Control::InitNew(IStorage*) { return S_OK; }

STDMETHODIMP Control::put_ToolBar(int value) {
  LogLine("toolbar\t" + std::to_string(value));
  return S_OK;
}

STDMETHODIMP Control::put_Silent(VARIANT_BOOL value) {
  LogLine(std::string("silent\t") + (value ? "true" : "false"));
  return S_OK;
}

STDMETHODIMP Control::Navigate2(VARIANT* url, VARIANT*, VARIANT*, VARIANT*, VARIANT*) {
  if (!url || url->vt != VT_BSTR) return E_INVALIDARG;
  url_ = url->bstrVal ? url->bstrVal : L"";
  LogLine("navigate\t" + Narrow(url_.c_str()));
  // The document is made on the first navigation and kept for later ones, so get_Document returns
  // the same object after each.
  if (!document_) document_ = new Document();
  // The page runs later, from the message loop, as a loaded page's script would.
  if (window_) ::PostMessageW(window_, kPlayMessage, 0, 0);
  return S_OK;
}

STDMETHODIMP Control::get_Document(IDispatch** document) {
  if (!document) return E_POINTER;
  *document = document_;
  // Before any Navigate2 the caller gets a null pointer with S_FALSE, not an error.
  if (!document_) return S_FALSE;
  document_->AddRef();
  return S_OK;
}

void Control::PlayPage() {
  // say= can appear anywhere in the URL, and its value runs to the next ampersand or the end:
  // "p?x=1&say=A|B&y=2" gives "A|B". The text is used as it stands, without percent decoding.
  const size_t query = url_.find(L"say=");
  // Nothing plays without a site, since window.external comes from the site's IDocHostUIHandler.
  if (query == std::wstring::npos || !site_) return;
  std::wstring said = url_.substr(query + 4);
  const size_t end = said.find(L'&');
  if (end != std::wstring::npos) said.resize(end);

  IDocHostUIHandler* handler = nullptr;
  IDispatch* external = nullptr;
  if (FAILED(site_->QueryInterface(IID_IDocHostUIHandler, reinterpret_cast<void**>(&handler)))) {
    LogLine("external\tno IDocHostUIHandler");
    return;
  }
  handler->GetExternal(&external);
  handler->Release();
  if (!external) {
    LogLine("external\tnone");
    return;
  }
  wchar_t name[] = L"OnScriptMsg";
  LPOLESTR names[1] = {name};
  DISPID id = DISPID_UNKNOWN;
  // If the external object does not know the name, the loop below is skipped and no calls are made
  // or logged.
  const HRESULT found = external->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  size_t start = 0;
  // Splits on '|' and calls once per non-empty piece, so "A||B" calls with A, then B. After the
  // last piece start becomes size()+1, which ends the loop; the <= lets a final piece with no bar
  // after it still be taken.
  while (SUCCEEDED(found) && start <= said.size()) {
    size_t bar = said.find(L'|', start);
    if (bar == std::wstring::npos) bar = said.size();
    const std::wstring text = said.substr(start, bar - start);
    start = bar + 1;
    if (text.empty()) continue;
    VARIANT arg;
    ::VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = ::SysAllocString(text.c_str());
    DISPPARAMS params = {&arg, nullptr, 1, 0};
    VARIANT result;
    ::VariantInit(&result);
    const HRESULT hr = external->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                        &params, &result, nullptr, nullptr);
    char status[64];
    std::snprintf(status, sizeof status, "\t%08lx", static_cast<unsigned long>(hr));
    LogLine("external\t" + Narrow(text.c_str()) + status);
    ::VariantClear(&arg);
    ::VariantClear(&result);
  }
  external->Release();
}

}  // namespace fake_browser

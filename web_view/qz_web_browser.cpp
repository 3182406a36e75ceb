/*
 * Hosts the browser control inside the view's window. QZWebBrowser serves the control as client
 * site, in-place site, frame, document-host handler and IDispatch, and it also holds the control.
 * Initialize creates the control with OleCreate, passing itself as site and the shared placeholder
 * storage, then activates it in place over the host's client area. Until that succeeds, which
 * created_ records, every other public method returns early with a failure or does nothing.
 * control_ and in_place_ are references held from Initialize until Close, which the destructor
 * also runs, while embedding_ caches the control's child window for Show and Hide.
 */
#include "qz_web_browser.h"

#include <wrl/client.h>

#include <cstdio>

#include "text_utils.h"

using Microsoft::WRL::ComPtr;

namespace qzview {

// The class that OleCreate instantiates in Initialize.
const CLSID kWebBrowserClsid = {0x8856F961, 0x340A, 0x11D0,
                                {0xA9, 0x6B, 0x00, 0xC0, 0x4F, 0xD7, 0x05, 0xA2}};

namespace {

// Nobody shows or stores these; a debugger may want them.
void TraceFailure(const char* what, HRESULT hr) {
  // Holds the fixed text, a short step name and the code; snprintf cuts anything longer and still
  // terminates it.
  char line[160];
  std::snprintf(line, sizeof line, "QZWebBrowser::%s failed r: %ld\n", what, static_cast<long>(hr));
  ::OutputDebugStringA(line);
}

}  // namespace

// One storage for the whole process, built on first use. Its reference counting never frees it, so
// the control may keep the pointer.
QZStroage& SharedStorage() {
  static QZStroage storage;
  return storage;
}

// Releases the control if it is still open; otherwise nothing happens.
QZWebBrowser::~QZWebBrowser() { Close(); }

// Returns a referenced IWebBrowser2 that the caller must release, or null when there is no control
// or it refuses the interface. OpenUrl attaches the result to a ComPtr for that reason.
IWebBrowser2* QZWebBrowser::WebBrowser() const {
  IWebBrowser2* browser = nullptr;
  if (!control_ || FAILED(control_->QueryInterface(IID_IWebBrowser2,
                                                   reinterpret_cast<void**>(&browser)))) {
    return nullptr;
  }
  return browser;
}

BOOL QZWebBrowser::Initialize(HWND host) {
  // A second call while a control exists fails. After Close the object may be initialised again.
  if (created_) return FALSE;
  host_ = host;
  IOleObject* control = nullptr;
  // The site passed here is this object, so the control calls back into the IOleClientSite and
  // IOleInPlaceSite methods below.
  HRESULT hr = ::OleCreate(kWebBrowserClsid, IID_IOleObject, OLERENDER_DRAW, nullptr,
                           static_cast<IOleClientSite*>(this), &SharedStorage(),
                           reinterpret_cast<void**>(&control));
  if (FAILED(hr) || !control) {
    TraceFailure("Initialize OleCreate", hr);
    return FALSE;
  }
  control_ = control;
  control_->SetHostNames(L"QzHostName", nullptr);

  // Anything obtained before a failing step is given back: nothing uses a half-made control.
  auto fail = [this](const char* what, HRESULT code) {
    TraceFailure(what, code);
    // in_place_ is still null when its own query is the step that failed.
    if (in_place_) in_place_->Release();
    in_place_ = nullptr;
    control_->Close(OLECLOSE_NOSAVE);
    control_->Release();
    control_ = nullptr;
    return FALSE;
  };
  // Kept for SetBrowserRect, which positions the control through it.
  hr = control_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&in_place_));
  if (FAILED(hr)) return fail("Initialize QueryInterface", hr);

  RECT client = {};
  ::GetClientRect(host_, &client);
  // Tells OLE that the control is embedded in a container.
  hr = ::OleSetContainedObject(control_, TRUE);
  if (FAILED(hr)) return fail("Initialize OleSetContainedObject", hr);
  // Showing with the host window and its client rectangle activates the control in place inside
  // the host.
  hr = control_->DoVerb(OLEIVERB_SHOW, nullptr, static_cast<IOleClientSite*>(this), -1, host_,
                        &client);
  if (FAILED(hr)) return fail("Initialize DoVerb", hr);

  ComPtr<IWebBrowser2> browser;
  hr = control_->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(browser.GetAddressOf()));
  if (FAILED(hr)) return fail("Initialize QueryInterface", hr);
  browser->put_ToolBar(1);
  browser->put_Silent(VARIANT_TRUE);  // no dialog boxes, script errors included
  // visible_ starts true because DoVerb showed the control. created_ is set last, so no other
  // method sees a half-built control.
  visible_ = true;
  created_ = true;
  return TRUE;
}

BOOL QZWebBrowser::OpenUrl(const std::string& url) {
  if (!created_) return FALSE;
  ComPtr<IWebBrowser2> browser;
  browser.Attach(WebBrowser());
  if (!browser) {
    TraceFailure("OpenUrl QueryInterface", E_NOINTERFACE);
    return FALSE;
  }
  VARIANT target;
  ::VariantInit(&target);
  target.vt = VT_BSTR;
  // The URL goes from UTF-8 into a BSTR, which VariantClear frees after Navigate2.
  target.bstrVal = ::SysAllocString(Utf8ToWide(url).c_str());
  browser->Navigate2(&target, nullptr, nullptr, nullptr, nullptr);  // its outcome is the page's
  ::VariantClear(&target);
  return TRUE;
}

BOOL QZWebBrowser::SetBrowserRect(const RECT& rect) {
  if (!created_) return FALSE;
  // Width and height come from the rectangle: {10, 20, 810, 620} gives 800 by 600.
  SIZEL size = {rect.right - rect.left, rect.bottom - rect.top};
  if (FAILED(control_->SetExtent(DVASPECT_CONTENT, &size))) return FALSE;
  // The same rectangle serves as both position and clip, so the control is clipped to exactly its
  // own area.
  return SUCCEEDED(in_place_->SetObjectRects(&rect, &rect));
}

HWND QZWebBrowser::GetEmbeddingWindow() {
  if (!created_) return nullptr;
  // Looked up by class name among the host's direct children and cached. A miss leaves the cache
  // null, so the next call searches again.
  if (!embedding_) embedding_ = ::FindWindowExW(host_, nullptr, L"Shell Embedding", nullptr);
  return embedding_;
}

BOOL QZWebBrowser::Show() {
  if (!created_) return FALSE;
  if (visible_) return TRUE;
  HWND embedding = GetEmbeddingWindow();
  if (!embedding) return FALSE;
  if (host_) {
    RECT client = {};
    ::GetClientRect(host_, &client);
    SetBrowserRect(client);  // the host may have been resized while hidden
  }
  ::ShowWindow(embedding, SW_SHOW);
  visible_ = true;
  return TRUE;
}

void QZWebBrowser::Hide() {
  if (!created_ || !visible_) return;
  HWND embedding = GetEmbeddingWindow();
  if (!embedding) return;
  ::ShowWindow(embedding, SW_HIDE);
  ::SetFocus(host_);
  visible_ = false;
}

void QZWebBrowser::Close() {
  if (!created_) return;
  // The control is closed without saving before its reference is dropped, the same order as the
  // failure path in Initialize.
  control_->Close(OLECLOSE_NOSAVE);
  control_->Release();
  control_ = nullptr;
  in_place_->Release();
  in_place_ = nullptr;
  created_ = false;
  // Clearing the cached window makes the next use after a later Initialize look it up again.
  embedding_ = nullptr;
}

// IUnknown ----------------------------------------------------------------------------------

STDMETHODIMP QZWebBrowser::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // IUnknown is answered with the IDispatch base, so every IUnknown request yields the same
  // pointer, as COM identity requires.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
    *out = static_cast<IDispatch*>(this);
  } else if (IsEqualIID(riid, IID_IOleInPlaceFrame)) {
    *out = static_cast<IOleInPlaceFrame*>(this);
  } else if (IsEqualIID(riid, IID_IOleClientSite)) {
    *out = static_cast<IOleClientSite*>(this);
  } else if (IsEqualIID(riid, IID_IOleInPlaceSite)) {
    *out = static_cast<IOleInPlaceSite*>(this);
  } else if (IsEqualIID(riid, IID_IDocHostUIHandler)) {
    *out = static_cast<IDocHostUIHandler*>(this);
  } else {
    return E_NOINTERFACE;  // IOleWindow and IOleInPlaceUIWindow too: two bases hold them
  }
  // Each successful query counts one reference, as COM expects.
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) QZWebBrowser::AddRef() { return ::InterlockedIncrement(&refs_); }
// The host is a static object: the count only tells, it never frees.
STDMETHODIMP_(ULONG) QZWebBrowser::Release() { return ::InterlockedDecrement(&refs_); }

// IOleWindow --------------------------------------------------------------------------------

STDMETHODIMP QZWebBrowser::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = host_;
  return S_OK;
}
STDMETHODIMP QZWebBrowser::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

// IOleInPlaceFrame --------------------------------------------------------------------------

STDMETHODIMP QZWebBrowser::GetBorder(LPRECT) { return E_NOTIMPL; }
STDMETHODIMP QZWebBrowser::RequestBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP QZWebBrowser::SetBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
// Accepts the active object without keeping a reference to it.
STDMETHODIMP QZWebBrowser::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) { return S_OK; }
STDMETHODIMP QZWebBrowser::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) { return E_NOTIMPL; }
// Menus are accepted and ignored, since the view's window is created without one.
STDMETHODIMP QZWebBrowser::SetMenu(HMENU, HOLEMENU, HWND) { return S_OK; }
STDMETHODIMP QZWebBrowser::RemoveMenus(HMENU) { return E_NOTIMPL; }
STDMETHODIMP QZWebBrowser::SetStatusText(LPCOLESTR) { return S_OK; }
STDMETHODIMP QZWebBrowser::EnableModeless(BOOL) { return S_OK; }
STDMETHODIMP QZWebBrowser::TranslateAccelerator(LPMSG, WORD) { return E_NOTIMPL; }

// IOleClientSite ----------------------------------------------------------------------------

STDMETHODIMP QZWebBrowser::SaveObject() { return E_NOTIMPL; }
STDMETHODIMP QZWebBrowser::GetMoniker(DWORD, DWORD, IMoniker**) { return E_NOTIMPL; }
STDMETHODIMP QZWebBrowser::GetContainer(IOleContainer** container) {
  // The out pointer is cleared so the control does not read a stale value, and no container is
  // offered.
  if (container) *container = nullptr;
  return E_NOINTERFACE;
}
STDMETHODIMP QZWebBrowser::ShowObject() { return S_OK; }
STDMETHODIMP QZWebBrowser::OnShowWindow(BOOL) { return E_NOTIMPL; }
STDMETHODIMP QZWebBrowser::RequestNewObjectLayout() { return E_NOTIMPL; }

// IOleInPlaceSite ---------------------------------------------------------------------------

STDMETHODIMP QZWebBrowser::CanInPlaceActivate() { return S_OK; }
STDMETHODIMP QZWebBrowser::OnInPlaceActivate() { return S_OK; }
STDMETHODIMP QZWebBrowser::OnUIActivate() { return S_OK; }
STDMETHODIMP QZWebBrowser::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                            LPRECT, LPRECT, LPOLEINPLACEFRAMEINFO info) {
  // The rectangles stay as the control passed them: SetBrowserRect places it right after.
  if (frame) {
    *frame = static_cast<IOleInPlaceFrame*>(this);
    // The frame is this object, referenced once for the caller as out-parameters require.
    AddRef();
  }
  // There is no separate document window; the frame alone serves.
  if (doc) *doc = nullptr;
  if (info) {
    info->fMDIApp = FALSE;
    // The frame window is the host, and no accelerator table is offered.
    info->hwndFrame = host_;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
  }
  return S_OK;
}
STDMETHODIMP QZWebBrowser::Scroll(SIZE) { return E_NOTIMPL; }
STDMETHODIMP QZWebBrowser::OnUIDeactivate(BOOL) { return S_OK; }
STDMETHODIMP QZWebBrowser::OnInPlaceDeactivate() { return S_OK; }
STDMETHODIMP QZWebBrowser::DiscardUndoState() { return E_NOTIMPL; }
STDMETHODIMP QZWebBrowser::DeactivateAndUndo() { return E_NOTIMPL; }
STDMETHODIMP QZWebBrowser::OnPosRectChange(LPCRECT) { return S_OK; }

// IDocHostUIHandler -------------------------------------------------------------------------

#if !defined(_WIN64)
static_assert(sizeof(DOCHOSTUIINFO) == 20, "the control's 32-bit host-info record is 20 bytes");
#endif

// Handled by showing nothing: the page has no context menu.
STDMETHODIMP QZWebBrowser::ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) { return S_OK; }
STDMETHODIMP QZWebBrowser::GetHostInfo(DOCHOSTUIINFO* info) {
  if (!info) return E_POINTER;
  info->cbSize = sizeof(DOCHOSTUIINFO);  // 20 in the shipped 32-bit build
  // Only flat scroll bars are requested; no other host flag is set.
  info->dwFlags = DOCHOSTUIFLAG_FLAT_SCROLLBAR;
  return S_OK;
}
STDMETHODIMP QZWebBrowser::ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*,
                                  IOleInPlaceFrame*, IOleInPlaceUIWindow*) {
  return E_NOTIMPL;
}
STDMETHODIMP QZWebBrowser::HideUI() { return E_NOTIMPL; }
STDMETHODIMP QZWebBrowser::UpdateUI() { return E_NOTIMPL; }
STDMETHODIMP QZWebBrowser::OnDocWindowActivate(BOOL) { return E_NOTIMPL; }
STDMETHODIMP QZWebBrowser::OnFrameWindowActivate(BOOL) { return E_NOTIMPL; }
STDMETHODIMP QZWebBrowser::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) { return E_NOTIMPL; }
// Not ours to handle: the control keeps every key.
STDMETHODIMP QZWebBrowser::TranslateAccelerator(LPMSG, const GUID*, DWORD) { return E_NOTIMPL; }
STDMETHODIMP QZWebBrowser::GetOptionKeyPath(LPOLESTR*, DWORD) { return E_NOTIMPL; }
STDMETHODIMP QZWebBrowser::GetDropTarget(IDropTarget*, IDropTarget**) { return E_NOTIMPL; }
STDMETHODIMP QZWebBrowser::GetExternal(IDispatch** external) {
  if (!external) return E_POINTER;
  *external = static_cast<IDispatch*>(this);
  AddRef();
  return S_OK;
}
STDMETHODIMP QZWebBrowser::TranslateUrl(DWORD, LPWSTR, LPWSTR*) { return E_NOTIMPL; }
STDMETHODIMP QZWebBrowser::FilterDataObject(IDataObject*, IDataObject**) { return E_NOTIMPL; }

}  // namespace qzview

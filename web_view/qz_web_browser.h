// Hosts the system web-browser control in place in one window, and is the object the page
// sees as window.external.
#pragma once

#include <windows.h>
#include <exdisp.h>
#include <mshtmhst.h>
#include <oleidl.h>

#include <string>
#include <vector>

#include "event_dispatcher.h"
#include "qz_storage.h"

namespace qzview {

// window.external's only member.
constexpr DISPID DISPID_ON_SCRIPT_MSG = 3;

// The control's class. Tests run the real one, or register a stand-in under the same id in a
// throw-away prefix.
extern const CLSID kWebBrowserClsid;

class QZWebBrowser : public IDispatch,
                     public IOleInPlaceFrame,
                     public IOleClientSite,
                     public IOleInPlaceSite,
                     public IDocHostUIHandler,
                     public EventDispatcher {
 public:
  // The page's message: the first virtual after IDispatch's seven, so declared first.
  virtual void OnScriptMsg(const std::string& text);

  QZWebBrowser() = default;
  virtual ~QZWebBrowser();
  QZWebBrowser(const QZWebBrowser&) = delete;
  QZWebBrowser& operator=(const QZWebBrowser&) = delete;

  BOOL Initialize(HWND host);
  BOOL OpenUrl(const std::string& url);
  BOOL SetBrowserRect(const RECT& rect);
  BOOL Show();
  void Hide();
  void Close();
  HWND GetEmbeddingWindow();

  // Returns the stored pointer without adding a reference, so the caller must not release it.
  IOleObject* ControlObject() const { return control_; }
  HWND HostWindow() const { return host_; }
  bool IsCreated() const { return created_; }
  bool IsVisible() const { return visible_; }
  LONG RefCount() const { return refs_; }

  // Calls into the page (view to script).
  IDispatch* GetScriptDispatch();
  // Strings go in script order and are reversed into the DISPPARAMS, so {"a","b"} calls
  // name("a","b"). Once the script object is found, `result` is cleared and then set to the return
  // value as text: 32-bit integers and floats as numbers, strings as they are, true as "-1", and
  // anything else as empty. Returns false when there is no script object, when the name is
  // unknown, or when the call fails.
  bool CallScriptFunction(const std::string& name, const std::vector<std::string>& args,
                          std::string* result);
  // A property get with no arguments, read as text by the same rules as CallScriptFunction's
  // result.
  bool GetScriptVariable(const std::string& name, std::string* result);
  // The value always goes in as a string, as one named DISPID_PROPERTYPUT argument, and nothing is
  // read back.
  bool SetScriptVariable(const std::string& name, const std::string& value);

  // IUnknown, one identity behind all five interfaces.
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IDispatch: window.external.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  // Both type-info methods return E_NOTIMPL, so script binds by name through GetIDsOfNames.
  STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  // Only the exact, case-sensitive name OnScriptMsg maps to DISPID_ON_SCRIPT_MSG. Any other name
  // gets DISPID_UNKNOWN and makes the call return DISP_E_UNKNOWNNAME, though the remaining names
  // are still filled.
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                             DISPID* ids) override;
  // Other ids return S_OK and do nothing. A method call passes the script's last string argument
  // to OnScriptMsg and returns true: external.OnScriptMsg("eventType:load,x:1") dispatches "load"
  // with the map {eventType:load, x:1}, and text with no eventType key is dropped.
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* exception, UINT* arg_error) override;

  // IOleWindow (shared by the frame and the site).
  STDMETHODIMP GetWindow(HWND* window) override;
  STDMETHODIMP ContextSensitiveHelp(BOOL enter) override;

  // IOleInPlaceUIWindow / IOleInPlaceFrame.
  STDMETHODIMP GetBorder(LPRECT border) override;
  STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS widths) override;
  STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS widths) override;
  STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR name) override;
  STDMETHODIMP InsertMenus(HMENU menu, LPOLEMENUGROUPWIDTHS widths) override;
  STDMETHODIMP SetMenu(HMENU menu, HOLEMENU ole_menu, HWND active_object) override;
  STDMETHODIMP RemoveMenus(HMENU menu) override;
  STDMETHODIMP SetStatusText(LPCOLESTR text) override;
  STDMETHODIMP EnableModeless(BOOL enable) override;  // also IDocHostUIHandler's
  STDMETHODIMP TranslateAccelerator(LPMSG msg, WORD id) override;

  // IOleClientSite.
  STDMETHODIMP SaveObject() override;
  STDMETHODIMP GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override;
  STDMETHODIMP GetContainer(IOleContainer** container) override;
  STDMETHODIMP ShowObject() override;
  STDMETHODIMP OnShowWindow(BOOL show) override;
  STDMETHODIMP RequestNewObjectLayout() override;

  // IOleInPlaceSite.
  STDMETHODIMP CanInPlaceActivate() override;
  STDMETHODIMP OnInPlaceActivate() override;
  STDMETHODIMP OnUIActivate() override;
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                LPRECT pos, LPRECT clip, LPOLEINPLACEFRAMEINFO info) override;
  STDMETHODIMP Scroll(SIZE extent) override;
  STDMETHODIMP OnUIDeactivate(BOOL undoable) override;
  STDMETHODIMP OnInPlaceDeactivate() override;
  STDMETHODIMP DiscardUndoState() override;
  STDMETHODIMP DeactivateAndUndo() override;
  STDMETHODIMP OnPosRectChange(LPCRECT pos) override;

  // IDocHostUIHandler.
  STDMETHODIMP ShowContextMenu(DWORD id, POINT* pt, IUnknown* target, IDispatch* object) override;
  STDMETHODIMP GetHostInfo(DOCHOSTUIINFO* info) override;
  STDMETHODIMP ShowUI(DWORD id, IOleInPlaceActiveObject* active, IOleCommandTarget* target,
                      IOleInPlaceFrame* frame, IOleInPlaceUIWindow* doc) override;
  STDMETHODIMP HideUI() override;
  STDMETHODIMP UpdateUI() override;
  STDMETHODIMP OnDocWindowActivate(BOOL activate) override;
  STDMETHODIMP OnFrameWindowActivate(BOOL activate) override;
  STDMETHODIMP ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frame) override;
  // This is IDocHostUIHandler's overload; the two-argument one above is IOleInPlaceFrame's.
  STDMETHODIMP TranslateAccelerator(LPMSG msg, const GUID* group, DWORD id) override;
  STDMETHODIMP GetOptionKeyPath(LPOLESTR* key, DWORD reserved) override;
  STDMETHODIMP GetDropTarget(IDropTarget* target, IDropTarget** replacement) override;
  STDMETHODIMP GetExternal(IDispatch** external) override;
  STDMETHODIMP TranslateUrl(DWORD reserved, LPWSTR in, LPWSTR* out) override;
  STDMETHODIMP FilterDataObject(IDataObject* in, IDataObject** out) override;

 private:
  // The control's IWebBrowser2 with a reference, or null.
  IWebBrowser2* WebBrowser() const;

  HWND host_ = nullptr;
  HWND embedding_ = nullptr;
  IOleObject* control_ = nullptr;
  IOleInPlaceObject* in_place_ = nullptr;
  // Until this is true, GetScriptDispatch returns null, so every call into the page returns false.
  bool created_ = false;
  bool visible_ = false;
  volatile LONG refs_ = 0;
};

// The do-nothing storage every host creates its control with.
QZStroage& SharedStorage();

}  // namespace qzview

// The stand-in browser control: takes the host's site calls like the system control, and plays
// a page whose script is told by the URL. "…?say=A|B" makes the page call
// window.external.OnScriptMsg(A), then (B), once the navigation has been handled. The page's
// script object defines processUserInfo and processGameInfo (recorded), a few functions that
// answer with one value type each, and the variable pageTitle.
#pragma once

#include <string>
#include <vector>

#include "stubs.h"

namespace fake_browser {

class Script;
class Document;

class Control : public OleObjectStubs,
                public OleInPlaceObjectStubs,
                public OleInPlaceActiveObjectStubs,
                public WebBrowser2Stubs,
                public PersistStorageStubs {
 public:
  Control();
  virtual ~Control();

  STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IOleObject
  STDMETHODIMP SetClientSite(IOleClientSite* site) override;
  STDMETHODIMP GetClientSite(IOleClientSite** site) override;
  STDMETHODIMP SetHostNames(LPCOLESTR app, LPCOLESTR object) override;
  STDMETHODIMP Close(DWORD save) override;
  STDMETHODIMP DoVerb(LONG verb, LPMSG msg, IOleClientSite* site, LONG index, HWND parent,
                      LPCRECT rect) override;
  STDMETHODIMP SetExtent(DWORD aspect, SIZEL* size) override;
  STDMETHODIMP GetMiscStatus(DWORD aspect, DWORD* status) override;

  // IOleWindow, IOleInPlaceObject, IOleInPlaceActiveObject
  STDMETHODIMP GetWindow(HWND* window) override;
  STDMETHODIMP InPlaceDeactivate() override;
  STDMETHODIMP SetObjectRects(LPCRECT pos, LPCRECT clip) override;
  STDMETHODIMP TranslateAccelerator(LPMSG msg) override;

  // IPersist, IPersistStorage
  STDMETHODIMP GetClassID(CLSID* clsid) override;
  STDMETHODIMP InitNew(IStorage* storage) override;

  // IWebBrowser2
  STDMETHODIMP put_ToolBar(int value) override;
  STDMETHODIMP put_Silent(VARIANT_BOOL value) override;
  STDMETHODIMP Navigate2(VARIANT* url, VARIANT* flags, VARIANT* frame, VARIANT* post,
                         VARIANT* headers) override;
  STDMETHODIMP get_Document(IDispatch** document) override;

  // Runs the page's script: its calls to window.external.
  void PlayPage();
  void WindowGone() { window_ = nullptr; }

 private:
  LONG refs_ = 1;
  IOleClientSite* site_ = nullptr;
  HWND window_ = nullptr;
  Document* document_ = nullptr;
  std::wstring url_;
};

}  // namespace fake_browser

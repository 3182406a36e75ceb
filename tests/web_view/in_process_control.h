// The stand-in browser control's class object registered for this process only, so that a
// control the host creates here is the stand-in, whatever the prefix's registry says.
#pragma once

#include <windows.h>
#include <ole2.h>

#include "child_process.h"
#include "qz_web_browser.h"

namespace webview_test {

class InProcessStandIn {
 public:
  InProcessStandIn() = default;
  ~InProcessStandIn() {
    if (cookie_) ::CoRevokeClassObject(cookie_);
  }
  InProcessStandIn(const InProcessStandIn&) = delete;
  InProcessStandIn& operator=(const InProcessStandIn&) = delete;

  // After OleInitialize; false when the DLL or its class object cannot be had.
  bool Register() {
    HMODULE module = ::LoadLibraryW((kit_test::ExeDir() + L"browser_control.dll").c_str());
    if (!module) return false;
    using GetClassObject = HRESULT(__stdcall*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(::GetProcAddress(module, "DllGetClassObject")));
    IUnknown* factory = nullptr;
    if (!get || FAILED(get(qzview::kWebBrowserClsid, IID_IClassFactory,
                           reinterpret_cast<void**>(&factory)))) {
      return false;
    }
    const HRESULT hr = ::CoRegisterClassObject(qzview::kWebBrowserClsid, factory,
                                               CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
    factory->Release();
    return SUCCEEDED(hr);
  }
  // Before OleUninitialize.
  void Revoke() {
    if (cookie_) ::CoRevokeClassObject(cookie_);
    cookie_ = 0;
  }

 private:
  DWORD cookie_ = 0;
};

}  // namespace webview_test

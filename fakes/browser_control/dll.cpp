// The COM server: one class, the stand-in control, under the system control's class id.
#include <windows.h>

#include "control.h"

namespace fake_browser {

// Number of live Control objects. Control's constructor raises it and its destructor lowers it,
// and the module may unload only at zero.
LONG g_objects = 0;

namespace {

class Factory : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) {
      return E_NOINTERFACE;
    }
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // One static factory for the life of the module.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    Control* control = new Control();
    const HRESULT hr = control->QueryInterface(riid, out);
    // The new control starts with one reference; QueryInterface adds the caller's and this Release
    // drops the first, so a failed QueryInterface deletes the control.
    control->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace
}  // namespace fake_browser

extern "C" HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Only the one class id is served; any other is refused before the factory is reached.
  if (!IsEqualCLSID(clsid, CLSID_WebBrowser)) return CLASS_E_CLASSNOTAVAILABLE;
  return fake_browser::g_factory.QueryInterface(riid, out);
}

extern "C" HRESULT __stdcall DllCanUnloadNow() {
  return fake_browser::g_objects == 0 ? S_OK : S_FALSE;
}

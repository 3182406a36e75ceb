// The page's side of the host: window.external (page to view) and calls into the page's script.
#include <mshtml.h>
#include <wrl/client.h>

#include <cwchar>

#include "qz_web_browser.h"
#include "text_utils.h"

using Microsoft::WRL::ComPtr;

namespace qzview {

namespace {

const wchar_t kOnScriptMsg[] = L"OnScriptMsg";

// One VARIANT owned for the length of a scope.
class ScopedVariant {
 public:
  ScopedVariant() { ::VariantInit(&v_); }
  ~ScopedVariant() { ::VariantClear(&v_); }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
  VARIANT* Get() { return &v_; }

 private:
  VARIANT v_;
};

// An EXCEPINFO that frees the texts a failing script call leaves in it.
class ScopedExcepInfo {
 public:
  ScopedExcepInfo() : info_() {}
  ~ScopedExcepInfo() {
    ::SysFreeString(info_.bstrSource);
    ::SysFreeString(info_.bstrDescription);
    ::SysFreeString(info_.bstrHelpFile);
  }
  ScopedExcepInfo(const ScopedExcepInfo&) = delete;
  ScopedExcepInfo& operator=(const ScopedExcepInfo&) = delete;
  EXCEPINFO* Get() { return &info_; }

 private:
  EXCEPINFO info_;
};

std::string VariantText(const VARIANT& v) {
  switch (v.vt) {
    case VT_I4: return ToString(static_cast<int>(v.lVal));
    case VT_R4: return ToString(v.fltVal);
    case VT_BSTR: return WideToUtf8(v.bstrVal);
    case VT_BOOL: return ToString(static_cast<short>(v.boolVal));  // true reads -1
    default: return std::string();  // no return value, doubles and objects read as nothing
  }
}

// The dispatch id of `name` on the page's script object.
bool LookUp(IDispatch* script, const std::string& name, DISPID* id) {
  std::wstring wide = Utf8ToWide(name);
  LPOLESTR names[1] = {&wide[0]};
  return SUCCEEDED(script->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, id));
}

// The page calls' common road: the script object (none: false, `result` untouched), the
// member's id, the call, and its value as text when `result` is given.
bool InvokeOnPage(QZWebBrowser* host, const std::string& name, WORD flags, LCID lcid,
                  DISPPARAMS* params, std::string* result) {
  ComPtr<IDispatch> script;
  script.Attach(host->GetScriptDispatch());
  if (!script) return false;
  if (result) result->clear();
  DISPID id = DISPID_UNKNOWN;
  if (!LookUp(script.Get(), name, &id)) return false;
  ScopedVariant value;
  ScopedExcepInfo exception;
  UINT arg_error = 0;
  if (FAILED(script->Invoke(id, IID_NULL, lcid, flags, params, result ? value.Get() : nullptr,
                            exception.Get(), &arg_error))) {
    return false;
  }
  if (result) *result = VariantText(*value.Get());
  return true;
}

}  // namespace

// window.external ---------------------------------------------------------------------------

STDMETHODIMP QZWebBrowser::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
STDMETHODIMP QZWebBrowser::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

STDMETHODIMP QZWebBrowser::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (count > 0 && (!names || !ids)) return E_POINTER;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    if (names[i] && std::wcscmp(names[i], kOnScriptMsg) == 0) {
      ids[i] = DISPID_ON_SCRIPT_MSG;
    } else {
      ids[i] = DISPID_UNKNOWN;
      hr = DISP_E_UNKNOWNNAME;
    }
  }
  return hr;
}

STDMETHODIMP QZWebBrowser::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                  VARIANT* result, EXCEPINFO*, UINT*) {
  if (id != DISPID_ON_SCRIPT_MSG) return S_OK;
  // A page may probe for the bridge by reading window.external.OnScriptMsg.
  if ((flags & DISPATCH_PROPERTYGET) && result) {
    result->vt = VT_BOOL;
    result->boolVal = VARIANT_TRUE;
  }
  if (!(flags & DISPATCH_METHOD)) return S_OK;
  // Arguments arrive last first, so the first string found is the script's last one.
  if (params && params->rgvarg) {
    for (UINT i = 0; i < params->cArgs; ++i) {
      const VARIANT& arg = params->rgvarg[i];
      if (arg.vt == VT_BSTR) {
        OnScriptMsg(WideToUtf8(arg.bstrVal));
        break;
      }
    }
  }
  if (result) {
    result->vt = VT_BOOL;
    result->boolVal = VARIANT_TRUE;
  }
  return S_OK;
}

void QZWebBrowser::OnScriptMsg(const std::string& text) {
  ParamMap params;
  ParseKeyValueList(text, &params);
  auto event = params.find("eventType");
  if (event == params.end()) return;
  const std::string name = event->second;  // the map travels on to the listeners
  DispatchEvent(name, params);
}

// Calls into the page -----------------------------------------------------------------------

IDispatch* QZWebBrowser::GetScriptDispatch() {
  if (!created_) return nullptr;
  ComPtr<IWebBrowser2> browser;
  browser.Attach(WebBrowser());
  if (!browser) return nullptr;
  ComPtr<IDispatch> document;
  if (FAILED(browser->get_Document(document.GetAddressOf())) || !document) return nullptr;
  ComPtr<IHTMLDocument2> html;
  if (FAILED(document.As(&html))) return nullptr;
  IDispatch* script = nullptr;
  if (FAILED(html->get_Script(&script))) return nullptr;
  return script;
}

bool QZWebBrowser::CallScriptFunction(const std::string& name,
                                      const std::vector<std::string>& args, std::string* result) {
  // IDispatch takes positional arguments last first.
  std::vector<VARIANT> argv(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    VARIANT& v = argv[args.size() - 1 - i];
    ::VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = ::SysAllocString(Utf8ToWide(args[i]).c_str());
  }
  DISPPARAMS params = {argv.empty() ? nullptr : argv.data(), nullptr,
                       static_cast<UINT>(argv.size()), 0};
  const bool ok = InvokeOnPage(this, name, DISPATCH_METHOD, 0, &params, result);
  for (VARIANT& v : argv) ::VariantClear(&v);
  return ok;
}

bool QZWebBrowser::GetScriptVariable(const std::string& name, std::string* result) {
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  return InvokeOnPage(this, name, DISPATCH_PROPERTYGET, LOCALE_SYSTEM_DEFAULT, &none, result);
}

bool QZWebBrowser::SetScriptVariable(const std::string& name, const std::string& value) {
  ScopedVariant arg;
  arg.Get()->vt = VT_BSTR;
  arg.Get()->bstrVal = ::SysAllocString(Utf8ToWide(value).c_str());
  DISPID put = DISPID_PROPERTYPUT;  // a property put names its value argument
  DISPPARAMS params = {arg.Get(), &put, 1, 1};
  return InvokeOnPage(this, name, DISPATCH_PROPERTYPUT, LOCALE_SYSTEM_DEFAULT, &params, nullptr);
}

}  // namespace qzview

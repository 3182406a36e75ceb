/*
 * Implements the page's script object and the document that hands it out. Script resolves names
 * through the kMembers table and logs every method call with its string arguments. It answers each
 * answer* function with one fixed value, lets pageTitle be read and set, and reports a script
 * error from throws. Document owns one reference to its Script, and get_Script gives each caller
 * its own reference.
 */
#include "script.h"

#include <cwchar>

#include "page_log.h"

namespace fake_browser {

namespace {

struct Member {
  const wchar_t* name;
  DISPID id;
};
// The page's functions and its one variable.
constexpr DISPID kProcessUserInfo = 1, kProcessGameInfo = 2, kAnswerNumber = 10,
                 kAnswerFraction = 11, kAnswerText = 12, kAnswerYes = 13, kAnswerSingle = 14,
                 kThrows = 15, kPageTitle = 20;
const Member kMembers[] = {
    {L"processUserInfo", kProcessUserInfo}, {L"processGameInfo", kProcessGameInfo},
    {L"answerNumber", kAnswerNumber},       {L"answerFraction", kAnswerFraction},
    {L"answerText", kAnswerText},           {L"answerYes", kAnswerYes},
    {L"answerSingle", kAnswerSingle},       {L"throws", kThrows},
    {L"pageTitle", kPageTitle},
};

// Used for the log only; an id outside the table logs as "?".
const wchar_t* NameOf(DISPID id) {
  for (const Member& m : kMembers) {
    if (m.id == id) return m.name;
  }
  return L"?";
}

}  // namespace

STDMETHODIMP Script::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch)) return E_NOINTERFACE;
  *out = static_cast<IDispatch*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) Script::AddRef() { return ::InterlockedIncrement(&refs_); }

STDMETHODIMP_(ULONG) Script::Release() {
  const LONG left = ::InterlockedDecrement(&refs_);
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP Script::GetTypeInfoCount(UINT* count) {
  if (count) *count = 0;
  return S_OK;
}

STDMETHODIMP Script::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

// Every slot of ids is filled. An unknown or null name gets DISPID_UNKNOWN and makes the whole
// call return DISP_E_UNKNOWNNAME, while the other names still resolve.
STDMETHODIMP Script::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    for (const Member& m : kMembers) {
      if (names[i] && std::wcscmp(names[i], m.name) == 0) ids[i] = m.id;
    }
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

STDMETHODIMP Script::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                            VARIANT* result, EXCEPINFO* exception, UINT*) {
  if (!params) return E_INVALIDARG;
  if (id == kPageTitle) {
    // A put must carry exactly one argument, named DISPID_PROPERTYPUT, as a dispatch caller sends
    // it for a property assignment; anything else is refused before the title changes.
    if (flags & DISPATCH_PROPERTYPUT) {
      const bool named = params->cNamedArgs == 1 && params->rgdispidNamedArgs &&
                         params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT;
      if (!named || params->cArgs != 1) return DISP_E_PARAMNOTOPTIONAL;
      if (params->rgvarg[0].vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
      page_title_ = params->rgvarg[0].bstrVal ? params->rgvarg[0].bstrVal : L"";
      LogLine("set\tpageTitle\t" + Narrow(page_title_.c_str()));
      return S_OK;
    }
    if (!(flags & DISPATCH_PROPERTYGET) || !result) return DISP_E_MEMBERNOTFOUND;
    result->vt = VT_BSTR;
    // The getter returns a new BSTR copy each time, which the caller frees.
    result->bstrVal = ::SysAllocString(page_title_.c_str());
    return S_OK;
  }
  // Every other member can only be called as a method; a property get or put on it is refused.
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;

  // Arguments arrive last first; the log shows them in the script's order.
  std::string line = "call\t" + Narrow(NameOf(id)) + "(" + std::to_string(params->cArgs) + ")";
  // With cArgs 2 and rgvarg holding "b" then "a", i runs 1 then 0, so the line lists a before b.
  for (UINT i = params->cArgs; i-- > 0;) {
    const VARIANT& arg = params->rgvarg[i];
    line += "\t" + (arg.vt == VT_BSTR ? Narrow(arg.bstrVal) : std::string("<not a string>"));
  }
  LogLine(line);

  VARIANT none;
  ::VariantInit(&none);
  // With no result pointer the fixed answers are written into a local VARIANT and dropped.
  VARIANT& out = result ? *result : none;
  switch (id) {
    case kProcessUserInfo:
    case kProcessGameInfo:
      return S_OK;  // page functions without a return value
    case kAnswerNumber:
      out.vt = VT_I4;
      out.lVal = 42;
      return S_OK;
    case kAnswerFraction:
      out.vt = VT_R8;
      out.dblVal = 0.5;
      return S_OK;
    case kAnswerText:
      // Returns before allocating, since with no result the string would have nowhere to go.
      if (!result) return S_OK;
      out.vt = VT_BSTR;
      out.bstrVal = ::SysAllocString(L"\u6210\u529f");
      return S_OK;
    case kAnswerYes:
      out.vt = VT_BOOL;
      out.boolVal = VARIANT_TRUE;
      return S_OK;
    case kAnswerSingle:
      out.vt = VT_R4;
      out.fltVal = 2.5f;
      return S_OK;
    case kThrows:
      // What a script error looks like to the caller: texts it must free.
      if (exception) {
        *exception = EXCEPINFO();
        exception->bstrSource = ::SysAllocString(L"page");
        exception->bstrDescription = ::SysAllocString(L"thrown by the page");
        exception->scode = E_FAIL;
      }
      // DISP_E_EXCEPTION is returned whether or not an EXCEPINFO was passed to fill.
      return DISP_E_EXCEPTION;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

Document::Document() : script_(new Script()) {}

// Releases the reference made in the constructor; get_Script callers hold their own.
Document::~Document() { script_->Release(); }

STDMETHODIMP Document::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) &&
      !IsEqualIID(riid, IID_IHTMLDocument) && !IsEqualIID(riid, IID_IHTMLDocument2)) {
    return E_NOINTERFACE;
  }
  *out = static_cast<IHTMLDocument2*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) Document::AddRef() { return ::InterlockedIncrement(&refs_); }

STDMETHODIMP_(ULONG) Document::Release() {
  const LONG left = ::InterlockedDecrement(&refs_);
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP Document::get_Script(IDispatch** script) {
  if (!script) return E_POINTER;
  *script = script_;
  script_->AddRef();
  return S_OK;
}

}  // namespace fake_browser

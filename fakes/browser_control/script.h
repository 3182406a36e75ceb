// The stand-in page's document and script object.
#pragma once

#include <string>

#include "stubs.h"

namespace fake_browser {

// The page's global script object, as IDispatch, the way a host reaches page functions.
class Script : public IDispatch {
 public:
  virtual ~Script() = default;
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                             DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* exception, UINT* arg_error) override;

 private:
  // Starts at 1 so the creator owns the first reference; Release deletes the object at zero.
  LONG refs_ = 1;
  // What a pageTitle get returns until a put replaces it.
  std::wstring page_title_ = L"stand-in page";
};

class Document : public HTMLDocument2Stubs {
 public:
  Document();
  virtual ~Document();
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP get_Script(IDispatch** script) override;

 private:
  // The 1 is the creator's reference, the one Control keeps in document_.
  LONG refs_ = 1;
  // Owned reference to the script, made in Document's constructor and released in its destructor.
  Script* script_;
};

}  // namespace fake_browser

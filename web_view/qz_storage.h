// The storage the browser control is created with. It keeps nothing: the control never needs
// to persist here, but Wine's OleCreate crashes when given no storage at all.
#pragma once

#include <objidl.h>

namespace qzview {

class QZStroage : public IStorage {
 public:
  // A static object: reference counting never frees it.
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP CreateStream(const OLECHAR*, DWORD, DWORD, DWORD, IStream**) override;
  STDMETHODIMP OpenStream(const OLECHAR*, void*, DWORD, DWORD, IStream**) override;
  STDMETHODIMP CreateStorage(const OLECHAR*, DWORD, DWORD, DWORD, IStorage**) override;
  STDMETHODIMP OpenStorage(const OLECHAR*, IStorage*, DWORD, SNB, DWORD, IStorage**) override;
  STDMETHODIMP CopyTo(DWORD, const IID*, SNB, IStorage*) override;
  STDMETHODIMP MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) override;
  STDMETHODIMP Commit(DWORD) override;
  STDMETHODIMP Revert() override;
  STDMETHODIMP EnumElements(DWORD, void*, DWORD, IEnumSTATSTG**) override;
  STDMETHODIMP DestroyElement(const OLECHAR*) override;
  STDMETHODIMP RenameElement(const OLECHAR*, const OLECHAR*) override;
  STDMETHODIMP SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*,
                               const FILETIME*) override;
  STDMETHODIMP SetClass(REFCLSID) override { return S_OK; }
  STDMETHODIMP SetStateBits(DWORD, DWORD) override;
  STDMETHODIMP Stat(STATSTG*, DWORD) override;
};

}  // namespace qzview

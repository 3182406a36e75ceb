/*
 * Implements the placeholder storage. Every IStorage method defined here answers E_NOTIMPL, so the
 * control can neither read nor write anything through it. Only SetClass, defined in the header,
 * reports success, and the reference count is fixed at 1.
 */
#include "qz_storage.h"

namespace qzview {

STDMETHODIMP QZStroage::QueryInterface(REFIID, void** out) {
  if (out) *out = nullptr;  // the caller must not read a stale pointer after a failure
  // Even IUnknown is refused, so this object never hands out another interface.
  return E_NOTIMPL;
}
STDMETHODIMP QZStroage::CreateStream(const OLECHAR*, DWORD, DWORD, DWORD, IStream**) {
  return E_NOTIMPL;
}
STDMETHODIMP QZStroage::OpenStream(const OLECHAR*, void*, DWORD, DWORD, IStream**) {
  return E_NOTIMPL;
}
STDMETHODIMP QZStroage::CreateStorage(const OLECHAR*, DWORD, DWORD, DWORD, IStorage**) {
  return E_NOTIMPL;
}
STDMETHODIMP QZStroage::OpenStorage(const OLECHAR*, IStorage*, DWORD, SNB, DWORD, IStorage**) {
  return E_NOTIMPL;
}
STDMETHODIMP QZStroage::CopyTo(DWORD, const IID*, SNB, IStorage*) { return E_NOTIMPL; }
STDMETHODIMP QZStroage::MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) {
  return E_NOTIMPL;
}
STDMETHODIMP QZStroage::Commit(DWORD) { return E_NOTIMPL; }
STDMETHODIMP QZStroage::Revert() { return E_NOTIMPL; }
STDMETHODIMP QZStroage::EnumElements(DWORD, void*, DWORD, IEnumSTATSTG**) { return E_NOTIMPL; }
STDMETHODIMP QZStroage::DestroyElement(const OLECHAR*) { return E_NOTIMPL; }
STDMETHODIMP QZStroage::RenameElement(const OLECHAR*, const OLECHAR*) { return E_NOTIMPL; }
STDMETHODIMP QZStroage::SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*,
                                        const FILETIME*) {
  return E_NOTIMPL;
}
STDMETHODIMP QZStroage::SetStateBits(DWORD, DWORD) { return E_NOTIMPL; }
// Stat fails too, so the control learns nothing about the storage.
STDMETHODIMP QZStroage::Stat(STATSTG*, DWORD) { return E_NOTIMPL; }

}  // namespace qzview

// The stand-in P2P library's exports, scripted by the addresses pushed to it (layer.h).
// Every call is logged (DROVANE_CALL_LOG) with its values and calling thread; "#N" is the
// N-th layer created in the process, "#0" a layer that does not exist.
#include <windows.h>

#include <cstdlib>
#include <map>

#include "call_log.h"
#include "layer.h"
#include "stream_libraries.h"

namespace {

constexpr wchar_t kLogVariable[] = L"DROVANE_CALL_LOG";
#define LOG(...) fake_call_log::LogCallTo(kLogVariable, __VA_ARGS__)

SRWLOCK g_lock = SRWLOCK_INIT;
std::map<DrovaneLayer, drovane_fake::Layer*> g_layers;
int g_serial = 0;
int g_attempts = 0;

int NumberSetting(const wchar_t* name) {
  wchar_t text[16];
  DWORD n = GetEnvironmentVariableW(name, text, ARRAYSIZE(text));
  return n > 0 && n < ARRAYSIZE(text) ? _wtoi(text) : 0;
}

drovane_fake::Layer* Find(DrovaneLayer handle) {
  AcquireSRWLockShared(&g_lock);
  auto it = g_layers.find(handle);
  drovane_fake::Layer* layer = it != g_layers.end() ? it->second : nullptr;
  ReleaseSRWLockShared(&g_lock);
  return layer;
}

}  // namespace

extern "C" {

DrovaneLayer DROVANE_CALL P2PLayerCreate(P2PLayerCallbacks callbacks) {
  AcquireSRWLockExclusive(&g_lock);
  // DROVANE_FAIL_CREATE=N: the first N layers of the process cannot be made.
  const bool fail = ++g_attempts <= NumberSetting(L"DROVANE_FAIL_CREATE");
  const int serial = fail ? 0 : ++g_serial;
  // DROVANE_LOCKED_PULLS=1: pulls are served under the lock the layer calls back with.
  const bool locked_pulls = NumberSetting(L"DROVANE_LOCKED_PULLS") == 1;
  if (!fail) g_layers[serial] = new drovane_fake::Layer(serial, callbacks, locked_pulls);
  ReleaseSRWLockExclusive(&g_lock);
  LOG("P2PLayerCreate user=%d reserved=%lld callbacks=%d%d%d%d%d -> #%d",
      callbacks.user != nullptr, static_cast<long long>(callbacks.reserved),
      callbacks.createStream != nullptr, callbacks.frame != nullptr,
      callbacks.removeStream != nullptr, callbacks.bufferLength != nullptr,
      callbacks.notify != nullptr, serial);
  return serial;
}

void DROVANE_CALL P2PLayerDestroy(DrovaneLayer handle) {
  AcquireSRWLockExclusive(&g_lock);
  auto it = g_layers.find(handle);
  drovane_fake::Layer* layer = nullptr;
  if (it != g_layers.end()) {
    layer = it->second;
    g_layers.erase(it);
  }
  ReleaseSRWLockExclusive(&g_lock);
  LOG("P2PLayerDestroy #%d", layer != nullptr ? layer->Serial() : 0);
  delete layer;  // joins the layer's threads: no callback after this returns
}

void DROVANE_CALL P2PPushNewVpAddress(DrovaneLayer handle, const char* url, int32_t vxid) {
  drovane_fake::Layer* layer = Find(handle);
  LOG("P2PPushNewVpAddress #%d url=%s vxid=%d", layer != nullptr ? layer->Serial() : 0,
      url != nullptr ? url : "(null)", vxid);
  if (layer != nullptr) layer->Push(drovane_fake::ParseAddressScript(url));
}

void DROVANE_CALL P2PSetDelayMode(DrovaneLayer handle, int32_t mode) {
  drovane_fake::Layer* layer = Find(handle);
  if (layer != nullptr) layer->SetDelayMode(mode);
  LOG("P2PSetDelayMode #%d %d", layer != nullptr ? layer->Serial() : 0, mode);
}

int DROVANE_CALL P2PGetFrame(DrovaneLayer handle, int64_t id, ZelnikValue a, ZelnikValue,
                             ZelnikValue, ZelnikValue, ZelnikValue, ZelnikValue) {
  drovane_fake::Layer* layer = Find(handle);
  int got = layer != nullptr ? layer->TakeFrame() : 0;
  LOG("P2PGetFrame #%d id=%llx a=%lld -> %d", layer != nullptr ? layer->Serial() : 0,
      static_cast<unsigned long long>(id), static_cast<long long>(a), got);
  return got;
}

int DROVANE_CALL P2PGetFrameBufLen(DrovaneLayer handle, int64_t id, ZelnikValue, ZelnikValue,
                                   ZelnikValue) {
  drovane_fake::Layer* layer = Find(handle);
  int n = layer != nullptr ? layer->Buffered() : 0;
  LOG("P2PGetFrameBufLen #%d id=%llx -> %d", layer != nullptr ? layer->Serial() : 0,
      static_cast<unsigned long long>(id), n);
  return n;
}

}  // extern "C"

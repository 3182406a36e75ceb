// The stand-in decoder's seven exports. Every call is logged (ZELNIK_CALL_LOG) with its
// values and calling thread; "#N" is the N-th stream opened in the process, "#0" a handle
// that is not open.
#include <windows.h>

#include <map>
#include <string>

#include "call_log.h"
#include "decoder.h"
#include "stream_libraries.h"

namespace {

constexpr wchar_t kLogVariable[] = L"ZELNIK_CALL_LOG";
#define LOG(...) fake_call_log::LogCallTo(kLogVariable, __VA_ARGS__)

SRWLOCK g_lock = SRWLOCK_INIT;
std::map<ZelnikHandle, zelnik_fake::Decoder*> g_decoders;
int g_serial = 0;

const char* Text(intptr_t slot) {
  return slot != 0 ? reinterpret_cast<const char*>(slot) : "(null)";
}

// The script a stream plays: its URL's query, or for a pull-mode open, whose URL names no
// stream, "?" + ZELNIK_PULL_SCRIPT when that is set.
std::string ScriptOf(const DecoderOpenBlock& block) {
  const char* url = reinterpret_cast<const char*>(block.slot[kSlotUrl]);
  if (block.slot[kSlotPullMode] != 0) {
    char text[1024];
    DWORD n = GetEnvironmentVariableA("ZELNIK_PULL_SCRIPT", text, sizeof(text));
    if (n > 0 && n < sizeof(text)) return std::string("?") + text;
  }
  return url != nullptr ? url : "";
}

// Runs fn(decoder) under the stream's own lock, as a real decoder serves a call; the serial
// of the stream, 0 when handle is not open. The map stays locked for reading meanwhile, so a
// close waits for the call to end.
template <typename Fn>
int Served(ZelnikHandle handle, Fn fn, bool pushed_frame = false) {
  AcquireSRWLockShared(&g_lock);
  auto it = g_decoders.find(handle);
  zelnik_fake::Decoder* d = it != g_decoders.end() ? it->second : nullptr;
  if (d != nullptr) d->Serve([&] { fn(*d); }, pushed_frame);
  const int serial = d != nullptr ? d->Serial() : 0;
  ReleaseSRWLockShared(&g_lock);
  return serial;
}

}  // namespace

// At process end with streams still open, a stream whose script asks for it is waited for
// here, as a library that joins its threads on unload does. Under the loader's lock, so the
// map's lock is not taken: every other thread of the process is gone by now.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
    for (const auto& entry : g_decoders) {
      if (!entry.second->Script().detach_wait) continue;
      LOG("detach waits for #%d", entry.second->Serial());
      entry.second->WaitThreadEnded();
    }
  }
  return TRUE;
}

extern "C" {

ZelnikHandle ZELNIK_CALL ff_open(const DecoderOpenBlock* block) {
  if (block == nullptr) {
    LOG("ff_open (null) -> 0");
    return 0;
  }
  const intptr_t* s = block->slot;
  AcquireSRWLockExclusive(&g_lock);
  int serial = ++g_serial;
  ReleaseSRWLockExclusive(&g_lock);
  auto* d = new zelnik_fake::Decoder(serial, *block, ScriptOf(*block).c_str());
  bool refused = d->Script().no_handle != 0;
  ZelnikHandle handle = refused ? 0 : serial;
  LOG("ff_open #%d url=%s logdir=%s outdir=%s notify=%d frame=%d user=%d dxva=%d "
      "canfwd=%d maskinterval=%d fwdnew=%d fwdexttime=%d minjitter=%d maxjitter=%d "
      "c22=%d c23=%d enhancer=%d sharpen=%d saturation=%d contrast=%d luma=%d pull=%d "
      "getframe=%d getbuflen=%d -> %d",
      serial, Text(s[kSlotUrl]), Text(s[kSlotLogDir]), Text(s[kSlotOutputDir]),
      s[kSlotNotify] != 0, s[kSlotFrame] != 0, s[kSlotUser] != 0, static_cast<int>(s[kSlotUseDxva]),
      static_cast<int>(s[kSlotCanFwd]), static_cast<int>(s[kSlotMaskInterval]),
      static_cast<int>(s[kSlotFwdNew]), static_cast<int>(s[kSlotFwdExtTime]),
      static_cast<int>(s[kSlotMinJitter]), static_cast<int>(s[kSlotMaxJitter]),
      static_cast<int>(s[kSlotConst1500]), static_cast<int>(s[kSlotConst5000]),
      static_cast<int>(s[kSlotEnhancerOn]), static_cast<int>(s[kSlotSharpenLevel]),
      static_cast<int>(s[kSlotSaturationLevel]), static_cast<int>(s[kSlotContrastLevel]),
      static_cast<int>(s[kSlotLumaIncrement]), static_cast<int>(s[kSlotPullMode]),
      s[kSlotGetFrame] != 0, s[kSlotGetBufLen] != 0, static_cast<int>(handle));
  if (refused) {
    // A decoder may tell of its failure before it refuses: the player must not take the two
    // for two failures.
    const auto notify = reinterpret_cast<ZelnikNotifyCallback>(s[kSlotNotify]);
    if (d->Script().no_handle == 2 && notify != nullptr) {
      notify(reinterpret_cast<void*>(s[kSlotUser]), "{\"type\":\"loadFailed\"}");
    }
    delete d;
    return 0;
  }
  if (!d->Start()) {
    delete d;
    return 0;
  }
  // A slow open: the stream runs (and may call back) before the caller has its handle.
  if (d->Script().open_delay_ms > 0) Sleep(static_cast<DWORD>(d->Script().open_delay_ms));
  AcquireSRWLockExclusive(&g_lock);
  g_decoders[handle] = d;
  ReleaseSRWLockExclusive(&g_lock);
  return handle;
}

void ZELNIK_CALL ff_close(ZelnikHandle handle) {
  AcquireSRWLockExclusive(&g_lock);
  auto it = g_decoders.find(handle);
  zelnik_fake::Decoder* d = nullptr;
  if (it != g_decoders.end()) {
    d = it->second;
    g_decoders.erase(it);
  }
  ReleaseSRWLockExclusive(&g_lock);
  LOG("ff_close #%d", d != nullptr ? d->Serial() : 0);
  delete d;  // joins the stream's thread: no callback after this returns
}

void ZELNIK_CALL ff_set_volume(ZelnikHandle handle, int volume) {
  const int serial = Served(handle, [](zelnik_fake::Decoder&) {});
  LOG("ff_set_volume #%d %d", serial, volume);
}

void ZELNIK_CALL ff_set_low_delay(ZelnikHandle handle, int mode) {
  const int serial = Served(handle, [](zelnik_fake::Decoder&) {});
  LOG("ff_set_low_delay #%d %d", serial, mode);
}

void ZELNIK_CALL ff_add_p2p_frame(ZelnikHandle handle, ZelnikValue a, ZelnikValue b,
                                  ZelnikValue c) {
  const int serial = Served(handle, [](zelnik_fake::Decoder& d) { d.AddP2PFrame(); }, true);
  LOG("ff_add_p2p_frame #%d %lld %lld %lld", serial, static_cast<long long>(a),
      static_cast<long long>(b), static_cast<long long>(c));
}

int ZELNIK_CALL ff_get_buf_len(ZelnikHandle handle) {
  int n = 0;
  const int serial = Served(handle, [&](zelnik_fake::Decoder& d) { n = d.BufferedFrames(); });
  LOG("ff_get_buf_len #%d -> %d", serial, n);
  return n;
}

const char* ZELNIK_CALL ff_version(void) {
  LOG("ff_version");
  return "zelnik-standin 1.0.0";
}

}  // extern "C"

// The two outside libraries the live player links by import: the decoder "zelnik" and the
// peer-to-peer layer "drovane". Every export and every callback uses the C calling
// convention and every export is imported by its plain name (the libraries' .def files), so
// the 32-bit build's calls and callbacks match a 32-bit library's exactly.
//
// Slots, handles and the opaque values passed through both libraries are intptr_t: 32 bits
// in the shipped build, as the libraries define them, and pointer-sized in the 64-bit test
// build so that pointers survive.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZELNIK_CALL __cdecl
#define DROVANE_CALL __cdecl

// ---------------------------------------------------------------------------------------
// zelnik: decoder and renderer. A handle is the non-zero value ff_open returned.
// ---------------------------------------------------------------------------------------

typedef intptr_t ZelnikHandle;
typedef intptr_t ZelnikValue;  // values the player passes through without looking at them

// pixels: dim1 x dim2 pixels of 4 bytes, valid during the call only.
typedef void(ZELNIK_CALL* ZelnikFrameCallback)(void* user, const char* pixels, int dim1,
                                               int dim2);
// json: one event, a JSON object with a "type" member, valid during the call only.
typedef void(ZELNIK_CALL* ZelnikNotifyCallback)(void* user, const char* json);
// Pull mode: the decoder asks for a frame and for the buffered length.
typedef int(ZELNIK_CALL* ZelnikGetFrameCallback)(void* user, ZelnikValue a, ZelnikValue b,
                                                 ZelnikValue c, ZelnikValue d, ZelnikValue e,
                                                 ZelnikValue f);
typedef int(ZELNIK_CALL* ZelnikGetBufLenCallback)(void* user, ZelnikValue a, ZelnikValue b,
                                                  ZelnikValue c);

// The open block: 33 slots, each read during ff_open only. Slots not named stay 0.
enum DecoderOpenSlot {
  kSlotUrl = 0,             // stream URL text; "file" in pull mode
  kSlotLogDir = 1,          // log folder text
  kSlotOutputDir = 2,       // output folder text, ending in "\"
  kSlotNotify = 4,          // ZelnikNotifyCallback
  kSlotFrame = 5,           // ZelnikFrameCallback
  kSlotUser = 9,            // given back to every callback
  kSlotUseDxva = 13,        // 0 or 1
  kSlotCanFwd = 16,
  kSlotMaskInterval = 17,
  kSlotFwdNew = 18,
  kSlotFwdExtTime = 19,
  kSlotMinJitter = 20,
  kSlotMaxJitter = 21,
  kSlotConst1500 = 22,      // always 1500
  kSlotConst5000 = 23,      // always 5000
  kSlotEnhancerOn = 24,     // 0 or 1
  kSlotSharpenLevel = 25,   // each level 0 when its filter is off
  kSlotSaturationLevel = 26,
  kSlotContrastLevel = 27,
  kSlotLumaIncrement = 28,
  kSlotPullMode = 30,       // 0 or 1
  kSlotGetFrame = 31,       // pull: ZelnikGetFrameCallback; else P2PGetFrame
  kSlotGetBufLen = 32,      // pull: ZelnikGetBufLenCallback; else P2PGetFrameBufLen
  kDecoderOpenSlots = 33
};

typedef struct DecoderOpenBlock {
  intptr_t slot[kDecoderOpenSlots];
} DecoderOpenBlock;

ZelnikHandle ZELNIK_CALL ff_open(const DecoderOpenBlock* block);
// No callback of handle comes after this returns.
void ZELNIK_CALL ff_close(ZelnikHandle handle);
// 0 to 255.
void ZELNIK_CALL ff_set_volume(ZelnikHandle handle, int volume);
void ZELNIK_CALL ff_set_low_delay(ZelnikHandle handle, int mode);
// One frame from the P2P layer, its three values passed on unchanged.
void ZELNIK_CALL ff_add_p2p_frame(ZelnikHandle handle, ZelnikValue a, ZelnikValue b,
                                  ZelnikValue c);
int ZELNIK_CALL ff_get_buf_len(ZelnikHandle handle);
const char* ZELNIK_CALL ff_version(void);

// ---------------------------------------------------------------------------------------
// drovane: peer-to-peer delivery. Callbacks come on the layer's own threads, user first.
// ---------------------------------------------------------------------------------------

typedef intptr_t DrovaneLayer;

typedef void(DROVANE_CALL* DrovaneCreateStreamCallback)(void* user, int64_t id, int32_t anchor);
typedef void(DROVANE_CALL* DrovaneFrameCallback)(void* user, int64_t id, ZelnikValue a,
                                                 ZelnikValue b, ZelnikValue c);
typedef void(DROVANE_CALL* DrovaneRemoveStreamCallback)(void* user, int64_t id);
typedef int(DROVANE_CALL* DrovaneBufferLengthCallback)(void* user, int64_t id);
typedef void(DROVANE_CALL* DrovaneNotifyCallback)(void* user, int32_t code, const char* text);

// Handed by value to P2PLayerCreate: seven slots.
typedef struct P2PLayerCallbacks {
  void* user;
  intptr_t reserved;  // 0
  DrovaneCreateStreamCallback createStream;
  DrovaneFrameCallback frame;
  DrovaneRemoveStreamCallback removeStream;
  DrovaneBufferLengthCallback bufferLength;
  DrovaneNotifyCallback notify;
} P2PLayerCallbacks;

// 0 on failure.
DrovaneLayer DROVANE_CALL P2PLayerCreate(P2PLayerCallbacks callbacks);
void DROVANE_CALL P2PLayerDestroy(DrovaneLayer layer);
// Subscribes to a stream address.
void DROVANE_CALL P2PPushNewVpAddress(DrovaneLayer layer, const char* url, int32_t vxid);
void DROVANE_CALL P2PSetDelayMode(DrovaneLayer layer, int32_t mode);
int DROVANE_CALL P2PGetFrame(DrovaneLayer layer, int64_t id, ZelnikValue a, ZelnikValue b,
                             ZelnikValue c, ZelnikValue d, ZelnikValue e, ZelnikValue f);
int DROVANE_CALL P2PGetFrameBufLen(DrovaneLayer layer, int64_t id, ZelnikValue a, ZelnikValue b,
                                   ZelnikValue c);

#ifdef __cplusplus
}  // extern "C"

// Every slot is pointer-sized; the shipped 32-bit build has exactly the libraries' layouts.
static_assert(sizeof(DecoderOpenBlock) == kDecoderOpenSlots * sizeof(intptr_t),
              "open block: 33 pointer-sized slots");
static_assert(sizeof(P2PLayerCallbacks) == 7 * sizeof(intptr_t),
              "P2P callback record: 7 pointer-sized slots");
#if !defined(_WIN64)
static_assert(sizeof(DecoderOpenBlock) == 132, "zelnik's 32-bit open block is 132 bytes");
static_assert(sizeof(P2PLayerCallbacks) == 28, "drovane's 32-bit callback record is 28 bytes");
#endif
#endif

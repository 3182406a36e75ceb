// The bridge between live sessions and the P2P layer: one UdpManager per key (a session's
// p2pKey) owns the layer, knows which route plays each anchor (a session's `file`) and which
// anchor each stream of the layer feeds, and takes the layer's callbacks.
//
// The layer calls back on its own threads while the worker plays, retries and stops. One lock
// of this library, P2PStateLock(), guards the managers and, in every route, the road's
// bookkeeping (AnchorRoute's fields). It guards nothing outside live_p2p, and it is held only
// to read or change those, never across a call into the decoder or the layer: either library
// may hold a lock of its own while it calls back and while it serves a call, so the player
// holds no lock at all across such a call, and no callback ever waits for the worker. What a
// call needs is taken under the lock; the handle stays valid across the call by a use count
// (a DecoderUse for a route's decoder, a LayerCall for the layer), which only the worker
// waits for, within the bounds of stall_guard.h: a pair of libraries may hang a callback in
// there for good. The worker alone opens and closes decoders and calls the layer's settings:
// a callback that needs either asks the worker, through the route.
//
// The bridge knows a session's road only as an AnchorRoute: the road's state and what the
// layer's callbacks hand it or ask of it. P2PRoute (p2p_route.h) is the one kind.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/lock.h"
#include "p2p_library.h"
#include "stream_libraries.h"

CriticalSection& P2PStateLock();

// One session's road through a manager's layer, as the manager sees it. The fields are read
// and changed under P2PStateLock() only.
class AnchorRoute {
 public:
  // The session plays the CDN "rk", from its P2P play until it plays again; off it, the
  // layer's callbacks leave the route alone.
  bool onRoad = false;
  // Counts the session's plays (the start, each VBR change, refresh and CDN move); a layer
  // callback's request to the worker carries the play it was posted in, so one that comes
  // after another play is dropped.
  uint32_t playGeneration = 0;
  // A layer callback asked the worker for a pull-mode open that it has not handled yet.
  bool pullOpenPosted = false;
  // The session's open decoder, which the layer's frames go into; 0 when none.
  ZelnikHandle decoder = 0;
  // Calls of layer callbacks into `decoder` under way, which the worker waits for before it
  // closes the decoder.
  int decoderUses = 0;
  // Frames of the current stream that found no decoder open, since the trace last counted
  // them.
  int droppedFrames = 0;
  // The stream fed to the decoder, 0 for none.
  int64_t streamId = 0;

  // Layer threads, with no lock held: a frame of stream id, and the decoder's buffered length
  // for it (0 when it is not the current stream).
  virtual void AddFrame(int64_t id, intptr_t a, intptr_t b, intptr_t c) = 0;
  virtual int BufferLength(int64_t id) = 0;
  // Layer threads: asks the session's worker, in play `play`, for a pull-mode open, for the
  // close of the removed stream id, or to act on a notify code of the layer. None waits.
  virtual void PostOpenPull(uint32_t play) = 0;
  virtual void PostStreamRemoved(int64_t id, uint32_t play) = 0;
  virtual void PostNotify(int32_t code, const std::string& text, uint32_t play) = 0;

 protected:
  ~AnchorRoute() = default;
};

class UdpManager {
 public:
  // Fields read and written under P2PStateLock().
  DrovaneLayer layer = 0;
  std::map<int32_t, AnchorRoute*> anchors;
  std::map<int64_t, int32_t> streams;
  int layerCalls = 0;  // LayerCalls under way; the layer is destroyed once none is

  // Worker thread. A layer that cannot be made leaves the anchor out, so the next play of
  // the same anchor tries again and still pushes its address.
  // library is the P2P road's outside library, the route's.
  void InsertAnchor(P2PLibrary& library, int32_t anchor, AnchorRoute* route, const char* url,
                    int32_t vxid);
  void RemoveAnchor(P2PLibrary& library, int32_t anchor);

  // The layer's callbacks (user is the manager; none does nothing).
  static void DROVANE_CALL OnCreateStream(void* user, int64_t id, int32_t anchor);
  static void DROVANE_CALL OnStreamFrame(void* user, int64_t id, ZelnikValue a, ZelnikValue b,
                                         ZelnikValue c);
  static void DROVANE_CALL OnRemoveStream(void* user, int64_t id);
  static int DROVANE_CALL OnBufferLength(void* user, int64_t id);
  static void DROVANE_CALL OnNotify(void* user, int32_t code, const char* text);

 private:
  // The route that plays stream id; null when none. Under the lock.
  AnchorRoute* RouteOfStream(int64_t id) const;
};

// The manager of key, made empty on first use; never freed.
UdpManager* GetUdpManager(uint64_t key);

// One call into a manager's layer, made without the state lock: Layer() is the layer as it
// stood (0: none, make no call), and it is not destroyed before this object is.
class LayerCall {
 public:
  explicit LayerCall(UdpManager* manager);
  ~LayerCall();
  LayerCall(const LayerCall&) = delete;
  LayerCall& operator=(const LayerCall&) = delete;
  DrovaneLayer Layer() const { return layer_; }

 private:
  UdpManager* manager_;
  DrovaneLayer layer_;
};

// Takes route out of every manager and returns once no layer callback is still working on
// it: from then on the layer's threads cannot reach it. Worker thread, before the route is
// freed.
void ForgetUdpRoute(AnchorRoute* route);

// One call of a layer callback into a route's open decoder. Made with P2PStateLock() held;
// the call is made after the lock is left: Decoder() is the handle as it stood (0: none, make
// no call), and the worker does not close it before this object is destroyed.
class DecoderUse {
 public:
  explicit DecoderUse(AnchorRoute& route);
  ~DecoderUse();
  DecoderUse(const DecoderUse&) = delete;
  DecoderUse& operator=(const DecoderUse&) = delete;
  ZelnikHandle Decoder() const { return decoder_; }

 private:
  AnchorRoute& route_;
  ZelnikHandle decoder_;
};

// Worker: takes the route's decoder out, leaving 0, and returns once no DecoderUse is left in
// it. Waits with no lock held; a use ends without waiting for the worker.
void TakeIdleDecoder(AnchorRoute& route);

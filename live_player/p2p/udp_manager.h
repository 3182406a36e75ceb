// The bridge between live sessions and the P2P layer: one UdpManager per key (a session's
// p2pKey) owns the layer, knows which session plays each anchor (a session's `file`) and which
// anchor each stream of the layer feeds, and takes the layer's callbacks.
//
// The layer calls back on its own threads while the worker plays, retries and stops. One
// process-wide lock, P2PStateLock(), guards the managers and, in every session, the decoder
// handle, the stream id, the server text and the P2P road's bookkeeping. It is held only to
// read or change those, never across a call into the decoder or the layer: either library
// may hold a lock of its own while it calls back and while it serves a call, so the player
// holds no lock at all across such a call, and no callback ever waits for the worker. What a
// call needs is taken under the lock; the handle stays valid across the call by a use count
// (a DecoderUse for a session's decoder, a LayerCall for the layer), which only the worker
// waits for, within the bounds of stall_guard.h: a pair of libraries may hang a callback in
// there for good. The worker alone opens and closes decoders and calls the layer's settings:
// a callback that needs either asks the worker, through the session.
//
// The bridge knows a session only as a P2PSession: its data and what the layer's callbacks
// hand it or ask of it. The live session (live_player/session) is one and builds on this
// bridge; the bridge names nothing of it.
#pragma once

#include <cstdint>
#include <map>

#include "base/lock.h"
#include "session_fields.h"
#include "stream_libraries.h"

CriticalSection& P2PStateLock();

// A session that plays through the layer. Of its data the bridge reads and changes, under
// P2PStateLock(), the P2P road's fields (p2pRoad, streamId, decoder, decoderUses,
// pullOpenPosted, playGeneration, server, p2pKey).
class P2PSession : public SessionFields {
 public:
  // Layer threads, with no lock held: a frame of stream id, and the decoder's buffered length
  // for it (0 when it is not the session's current stream).
  virtual void AddP2PFrame(int64_t id, intptr_t a, intptr_t b, intptr_t c) = 0;
  virtual int DecoderBufferLength(int64_t id) = 0;
  // Layer threads: asks the session's worker, in play `play`, for a pull-mode open, for the
  // close of the removed stream id, or to act on a notify code of the layer. None waits.
  virtual void PostOpenPull(uint32_t play) = 0;
  virtual void PostStreamRemoved(int64_t id, uint32_t play) = 0;
  virtual void PostP2PNotify(int32_t code, uint32_t play) = 0;

 protected:
  ~P2PSession() = default;
};

class UdpManager {
 public:
  // Fields read and written under P2PStateLock().
  DrovaneLayer layer = 0;
  std::map<int32_t, P2PSession*> anchors;
  std::map<int64_t, int32_t> streams;
  int layerCalls = 0;  // LayerCalls under way; the layer is destroyed once none is

  // Worker thread. A layer that cannot be made leaves the anchor out, so the next play of
  // the same anchor tries again and still pushes its address.
  void InsertAnchor(int32_t anchor, P2PSession* session, const char* url, int32_t vxid);
  void RemoveAnchor(int32_t anchor);

  // The layer's callbacks (user is the manager; none does nothing).
  static void DROVANE_CALL OnCreateStream(void* user, int64_t id, int32_t anchor);
  static void DROVANE_CALL OnStreamFrame(void* user, int64_t id, ZelnikValue a, ZelnikValue b,
                                         ZelnikValue c);
  static void DROVANE_CALL OnRemoveStream(void* user, int64_t id);
  static int DROVANE_CALL OnBufferLength(void* user, int64_t id);
  static void DROVANE_CALL OnNotify(void* user, int32_t code, const char* text);

 private:
  // The session that plays stream id; null when none. Under the lock.
  P2PSession* SessionOfStream(int64_t id) const;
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

// Takes session out of every manager and returns once no layer callback is still working on
// it: from then on the layer's threads cannot reach it. Worker thread, before the session is
// freed.
void ForgetUdpSession(P2PSession* session);

// One call of a layer callback into a session's open decoder. Made with P2PStateLock() held;
// the call is made after the lock is left: Decoder() is the handle as it stood (0: none, make
// no call), and the worker does not close it before this object is destroyed.
class DecoderUse {
 public:
  explicit DecoderUse(P2PSession& session);
  ~DecoderUse();
  DecoderUse(const DecoderUse&) = delete;
  DecoderUse& operator=(const DecoderUse&) = delete;
  DecoderHandle Decoder() const { return decoder_; }

 private:
  P2PSession& session_;
  DecoderHandle decoder_;
};

// Worker: takes the session's decoder out, leaving 0, and returns it once no DecoderUse is
// left in it. Waits with no lock held; a use ends without waiting for the worker.
DecoderHandle TakeIdleDecoder(P2PSession& session);

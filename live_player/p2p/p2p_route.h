// One live session's road through the P2P layer "drovane": subscribing the session's anchor
// with the manager of its key, unsubscribing, the stream bookkeeping of the layer's
// callbacks, feeding the layer's frames into the session's open decoder, and the decoder's
// pulls in pull mode. The session owns its route and calls it on its worker; the layer's and
// the decoder's threads call it too, under the rules of udp_manager.h.
//
// The route keeps its own state (AnchorRoute's fields, under P2PStateLock()); of the session
// it knows only what it is given and the P2PRouteClient, through which it asks the session's
// worker for what only the worker may do (open or close a decoder, change CDN, take news).
#pragma once

#include <cstdint>
#include <string>

#include "p2p_library.h"
#include "udp_manager.h"

// What a route asks of its session, from the layer's threads; none of these waits.
class P2PRouteClient {
 public:
  // Asks the worker, in play `play`, for a pull-mode open, for the close of the removed stream
  // id, or to act on a notify code of the layer (with its text).
  virtual void PostOpenPull(uint32_t play) = 0;
  virtual void PostStreamRemoved(int64_t id, uint32_t play) = 0;
  virtual void PostP2PNotify(int32_t code, const std::string& text, uint32_t play) = 0;

 protected:
  ~P2PRouteClient() = default;
};

class P2PRoute final : private AnchorRoute {
 public:
  // library: the layer and the decoder's P2P calls; both must outlive the route.
  P2PRoute(P2PLibrary& library, P2PRouteClient& client);
  // Out of every manager, once no layer callback is still working in it.
  ~P2PRoute();
  P2PRoute(const P2PRoute&) = delete;
  P2PRoute& operator=(const P2PRoute&) = delete;

  // --- worker ---
  // A new play begins, whatever its CDN: the layer's callbacks leave the route alone until
  // Enter takes the road again, and what they asked of the worker before is dropped when it
  // comes up, even if this play lands on "rk" again.
  void NewPlay();
  // The play takes the road of the manager of key for anchor; true when another anchor
  // already subscribed that manager's layer (the play then joins it and pushes nothing).
  bool Enter(uint64_t key, int32_t anchor);
  // Subscribes anchor with the manager entered: makes the layer when there is none and, when
  // url is given, pushes the address with vxid.
  void Subscribe(int32_t anchor, const char* url, int32_t vxid);
  // Takes anchor out of the manager of key; the last one destroys its layer.
  void Unsubscribe(uint64_t key, int32_t anchor);
  // The delay mode of the entered manager's layer, when it has one.
  void SetDelayMode(int32_t mode);
  // The decoder the session opened, which the layer's frames go into from now on.
  void AttachDecoder(ZelnikHandle decoder);
  // Before the session closes its decoder: no frame goes into it once this returns (a
  // bounded wait for the calls under way).
  void DetachDecoder();
  // The frames that found no decoder open since the last call.
  int TakeDroppedFrames();
  // The current play, which a request posted now carries for IsCurrentPlay.
  uint32_t CurrentPlay() const;
  // Whether a request posted in `play` still belongs to the current play.
  bool IsCurrentPlay(uint32_t play) const;
  // The pull-mode open asked in `play`: true, and the request answered, when it is the
  // current play.
  bool TakeOpenRequest(uint32_t play);
  // Whether a removal of stream id, posted in `play`, concerns the current decoder.
  bool IsCurrentStream(int64_t id, uint32_t play) const;
  int64_t StreamId() const;

  // --- the decoder's threads: its pulls in pull mode, values passed on unchanged ---
  int PullFrame(ZelnikValue a, ZelnikValue b, ZelnikValue c, ZelnikValue d, ZelnikValue e,
                ZelnikValue f);
  int PullFrameBufLen(ZelnikValue a, ZelnikValue b, ZelnikValue c);

 private:
  // AnchorRoute, on the layer's threads.
  void AddFrame(int64_t id, intptr_t a, intptr_t b, intptr_t c) override;
  int BufferLength(int64_t id) override;
  void PostOpenPull(uint32_t play) override;
  void PostStreamRemoved(int64_t id, uint32_t play) override;
  void PostNotify(int32_t code, const std::string& text, uint32_t play) override;

  // The manager entered, the current stream of a pull, read under the lock.
  UdpManager* Manager(int64_t* stream_id) const;

  P2PLibrary& library_;
  P2PRouteClient& client_;
  uint64_t key_ = 0;  // the key of the manager entered; under the lock
};

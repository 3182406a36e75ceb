#include "p2p_route.h"

#include <optional>

#include "trace/trace_log.h"

P2PRoute::P2PRoute(P2PLibrary& library, P2PRouteClient& client)
    : library_(library), client_(client) {}

P2PRoute::~P2PRoute() { ForgetUdpRoute(this); }

void P2PRoute::NewPlay() {
  ScopedLock lock(P2PStateLock());
  onRoad = false;
  ++playGeneration;
  pullOpenPosted = false;
}

bool P2PRoute::Enter(uint64_t key, int32_t anchor) {
  UdpManager* m = GetUdpManager(key);
  ScopedLock lock(P2PStateLock());
  key_ = key;
  const bool joins = !m->anchors.empty() && m->anchors.count(anchor) == 0;
  // Back on the road: the layer's frames feed this route again. A stream the layer removed
  // while the session was off the road is no longer current, so the next frame names the
  // stream, as it would had the removal closed the decoder.
  onRoad = true;
  if (m->streams.count(streamId) == 0) streamId = 0;
  return joins;
}

void P2PRoute::Subscribe(int32_t anchor, const char* url, int32_t vxid) {
  Manager(nullptr)->InsertAnchor(library_, anchor, this, url, vxid);
}

void P2PRoute::Unsubscribe(uint64_t key, int32_t anchor) {
  GetUdpManager(key)->RemoveAnchor(library_, anchor);
}

void P2PRoute::SetDelayMode(int32_t mode) {
  LayerCall call(Manager(nullptr));
  if (call.Layer() != 0) library_.SetDelayMode(call.Layer(), mode);
}

void P2PRoute::AttachDecoder(ZelnikHandle opened) {
  ScopedLock lock(P2PStateLock());
  decoder = opened;
}

void P2PRoute::DetachDecoder() { TakeIdleDecoder(*this); }

int P2PRoute::TakeDroppedFrames() {
  ScopedLock lock(P2PStateLock());
  const int dropped = droppedFrames;
  droppedFrames = 0;
  return dropped;
}

uint32_t P2PRoute::CurrentPlay() const {
  ScopedLock lock(P2PStateLock());
  return playGeneration;
}

bool P2PRoute::IsCurrentPlay(uint32_t play) const {
  ScopedLock lock(P2PStateLock());
  return play == playGeneration;
}

bool P2PRoute::TakeOpenRequest(uint32_t play) {
  ScopedLock lock(P2PStateLock());
  if (play != playGeneration) return false;
  pullOpenPosted = false;
  return true;
}

bool P2PRoute::IsCurrentStream(int64_t id, uint32_t play) const {
  ScopedLock lock(P2PStateLock());
  return play == playGeneration && streamId == id;
}

int64_t P2PRoute::StreamId() const {
  ScopedLock lock(P2PStateLock());
  return streamId;
}

UdpManager* P2PRoute::Manager(int64_t* stream_id) const {
  uint64_t key;
  {
    ScopedLock lock(P2PStateLock());
    key = key_;
    if (stream_id != nullptr) *stream_id = streamId;
  }
  return GetUdpManager(key);
}

void P2PRoute::AddFrame(int64_t id, intptr_t a, intptr_t b, intptr_t c) {
  bool named = false;
  bool ask_open = false;
  uint32_t play;
  std::optional<DecoderUse> use;
  {
    ScopedLock lock(P2PStateLock());
    if (!onRoad) return;
    play = playGeneration;
    // A frame names the current stream when there is none, or when no decoder is open and
    // the layer has removed the current one. Not otherwise: the decoder opens on the worker
    // a while after the frame that asked, and a frame of another stream meanwhile must not
    // take the place of the announced one; nor does a frame go into the decoder of a removed
    // stream, which the worker is about to close.
    if (streamId == 0 || (decoder == 0 && GetUdpManager(key_)->streams.count(streamId) == 0)) {
      named = streamId != id;
      streamId = id;
    }
    if (decoder == 0 && !pullOpenPosted) {
      pullOpenPosted = true;
      ask_open = true;
    }
    if (id == streamId) {
      use.emplace(static_cast<AnchorRoute&>(*this));
      if (use->Decoder() == 0) ++droppedFrames;
    }
  }
  if (named) TraceLog(3, true, "create a new stream id = %x\n", static_cast<unsigned>(id));
  if (ask_open) client_.PostOpenPull(play);
  if (use && use->Decoder() != 0) library_.AddFrame(use->Decoder(), a, b, c);
}

int P2PRoute::BufferLength(int64_t id) {
  std::optional<DecoderUse> use;
  {
    ScopedLock lock(P2PStateLock());
    if (!onRoad || id != streamId) return 0;
    use.emplace(static_cast<AnchorRoute&>(*this));
  }
  return use->Decoder() != 0 ? library_.BufferLength(use->Decoder()) : 0;
}

void P2PRoute::PostOpenPull(uint32_t play) { client_.PostOpenPull(play); }

void P2PRoute::PostStreamRemoved(int64_t id, uint32_t play) {
  client_.PostStreamRemoved(id, play);
}

void P2PRoute::PostNotify(int32_t code, const std::string& text, uint32_t play) {
  client_.PostP2PNotify(code, text, play);
}

int P2PRoute::PullFrame(ZelnikValue a, ZelnikValue b, ZelnikValue c, ZelnikValue d,
                        ZelnikValue e, ZelnikValue f) {
  int64_t id = 0;
  LayerCall call(Manager(&id));
  if (call.Layer() == 0) return 0;
  return library_.GetFrame(call.Layer(), id, a, b, c, d, e, f);
}

int P2PRoute::PullFrameBufLen(ZelnikValue a, ZelnikValue b, ZelnikValue c) {
  int64_t id = 0;
  LayerCall call(Manager(&id));
  if (call.Layer() == 0) return 0;
  return library_.GetFrameBufLen(call.Layer(), id, a, b, c);
}

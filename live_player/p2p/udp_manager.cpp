#include "udp_manager.h"

#include <windows.h>

#include <iterator>
#include <optional>

#include "p2p_library.h"
#include "stall_guard.h"
#include "trace/trace_log.h"

namespace {

// Process-wide and never destroyed: the layer's threads may still call in while the process
// ends.
struct P2PState {
  CriticalSection lock;
  // Signalled when a session's last user, a decoder's last use or a layer's last call has
  // ended.
  CONDITION_VARIABLE idle = CONDITION_VARIABLE_INIT;
  std::map<uint64_t, UdpManager*> managers;
  // Layer callbacks that work on a session outside the lock (calling into its decoder,
  // posting to its worker), per session; ForgetUdpSession waits for them.
  std::map<P2PSession*, int> users;
};

P2PState& State() {
  static P2PState* state = new P2PState;
  return *state;
}

// Marks a session as used by a layer callback outside the lock. Made under the lock, while
// the session is still registered.
class SessionUse {
 public:
  explicit SessionUse(P2PSession* session) : session_(session) { ++State().users[session_]; }
  ~SessionUse() {
    P2PState& s = State();
    ScopedLock lock(s.lock);
    auto it = s.users.find(session_);
    if (it != s.users.end() && --it->second == 0) {
      s.users.erase(it);
      WakeAllConditionVariable(&s.idle);
    }
  }
  SessionUse(const SessionUse&) = delete;
  SessionUse& operator=(const SessionUse&) = delete;

 private:
  P2PSession* session_;
};

}  // namespace

CriticalSection& P2PStateLock() { return State().lock; }

UdpManager* GetUdpManager(uint64_t key) {
  P2PState& s = State();
  ScopedLock lock(s.lock);
  UdpManager*& m = s.managers[key];
  if (m == nullptr) m = new UdpManager;
  return m;
}

LayerCall::LayerCall(UdpManager* manager) : manager_(manager) {
  ScopedLock lock(P2PStateLock());
  layer_ = manager_->layer;
  if (layer_ != 0) ++manager_->layerCalls;
}

LayerCall::~LayerCall() {
  if (layer_ == 0) return;
  P2PState& s = State();
  ScopedLock lock(s.lock);
  if (--manager_->layerCalls == 0) WakeAllConditionVariable(&s.idle);
}

void ForgetUdpSession(P2PSession* session) {
  P2PState& s = State();
  ScopedLock lock(s.lock);
  for (auto& entry : s.managers) {
    auto& anchors = entry.second->anchors;
    for (auto it = anchors.begin(); it != anchors.end();) {
      it = it->second == session ? anchors.erase(it) : std::next(it);
    }
  }
  WaitBounded(s.idle, *s.lock.Native(), GetStallBounds().callbacksMs,
              "the P2P layer's callbacks in a session",
              [&] { return s.users.count(session) == 0; });
}

DecoderUse::DecoderUse(P2PSession& session) : session_(session), decoder_(session.decoder) {
  if (decoder_ != 0) ++session_.decoderUses;
}

DecoderUse::~DecoderUse() {
  if (decoder_ == 0) return;
  P2PState& s = State();
  ScopedLock lock(s.lock);
  if (--session_.decoderUses == 0) WakeAllConditionVariable(&s.idle);
}

DecoderHandle TakeIdleDecoder(P2PSession& session) {
  P2PState& s = State();
  ScopedLock lock(s.lock);
  const DecoderHandle taken = session.decoder;
  // From here no new use can take the handle; those under way end without the worker.
  session.decoder = 0;
  WaitBounded(s.idle, *s.lock.Native(), GetStallBounds().callbacksMs,
              "the P2P layer's calls into the decoder", [&] { return session.decoderUses == 0; });
  return taken;
}

void UdpManager::InsertAnchor(int32_t anchor, P2PSession* session, const char* url, int32_t vxid) {
  P2PLibrary& lib = GetP2PLibrary();
  DrovaneLayer current;
  {
    ScopedLock lock(P2PStateLock());
    current = layer;
  }
  // Inserting runs on the worker only, so no other thread makes a layer meanwhile; the layer
  // is made outside the lock in case it calls back before it returns.
  if (current == 0) {
    const P2PLayerCallbacks callbacks = {this,           0,
                                         &OnCreateStream, &OnStreamFrame,
                                         &OnRemoveStream, &OnBufferLength,
                                         &OnNotify};
    current = lib.LayerCreate(callbacks);
    if (current == 0) {
      TraceLog(3, true, "UdpManager:: P2PLayerCreate failed, anchor-%d not inserted", anchor);
      return;
    }
    ScopedLock lock(P2PStateLock());
    layer = current;
  }
  {
    ScopedLock lock(P2PStateLock());
    if (!anchors.emplace(anchor, session).second) return;
  }
  TraceLog(3, true, "UdpManager:: insert anchor-%d", anchor);
  if (url != nullptr) lib.PushNewVpAddress(current, url, vxid);
}

void UdpManager::RemoveAnchor(int32_t anchor) {
  TraceLog(3, true, "UdpManager::RemoveAnchor-%d", anchor);
  DrovaneLayer destroy = 0;
  {
    P2PState& s = State();
    ScopedLock lock(s.lock);
    anchors.erase(anchor);
    if (layer != 0 && anchors.empty()) {
      destroy = layer;
      layer = 0;
      // A pull that took the layer before is still in it; no new one can take it now.
      WaitBounded(s.idle, *s.lock.Native(), GetStallBounds().callbacksMs,
                  "the decoder's pulls from the P2P layer", [&] { return layerCalls == 0; });
    }
  }
  if (destroy != 0) {
    TraceLog(3, true, "P2PLayerDestroy");
    GetP2PLibrary().LayerDestroy(destroy);
  }
}

P2PSession* UdpManager::SessionOfStream(int64_t id) const {
  auto stream = streams.find(id);
  if (stream == streams.end()) return nullptr;
  auto anchor = anchors.find(stream->second);
  return anchor != anchors.end() ? anchor->second : nullptr;
}

void DROVANE_CALL UdpManager::OnCreateStream(void* user, int64_t id, int32_t anchor) {
  auto* m = static_cast<UdpManager*>(user);
  if (m == nullptr) return;
  P2PSession* session = nullptr;
  std::optional<SessionUse> post_open;  // holds the session while the worker is asked
  uint32_t play = 0;
  {
    ScopedLock lock(P2PStateLock());
    if (!m->streams.emplace(id, anchor).second) {
      lock.ScopedLeave();
      TraceLog(3, true, "duplicated P2PCreateStream() with id = %lld", static_cast<long long>(id));
      return;
    }
    auto it = m->anchors.find(anchor);
    // A session that plays another CDN takes no stream of the layer.
    if (it != m->anchors.end() && it->second->p2pRoad) {
      session = it->second;
      session->streamId = id;
      if (session->decoder == 0 && !session->pullOpenPosted) {
        session->pullOpenPosted = true;
        play = session->playGeneration;
        post_open.emplace(session);
      }
    }
  }
  TraceLog(3, true, "UdpManager:: create stream-%llx for anchor-%d",
           static_cast<unsigned long long>(id), anchor);
  if (session == nullptr) return;
  TraceLog(3, true, "create a new stream id = %x\n", static_cast<unsigned>(id));
  if (post_open) session->PostOpenPull(play);
}

void DROVANE_CALL UdpManager::OnStreamFrame(void* user, int64_t id, ZelnikValue a, ZelnikValue b,
                                            ZelnikValue c) {
  auto* m = static_cast<UdpManager*>(user);
  if (m == nullptr) return;
  std::optional<SessionUse> use;
  P2PSession* session;
  {
    ScopedLock lock(P2PStateLock());
    session = m->SessionOfStream(id);
    if (session == nullptr || !session->p2pRoad) return;
    use.emplace(session);
  }
  session->AddP2PFrame(id, a, b, c);
}

void DROVANE_CALL UdpManager::OnRemoveStream(void* user, int64_t id) {
  auto* m = static_cast<UdpManager*>(user);
  if (m == nullptr) return;
  std::optional<SessionUse> use;
  P2PSession* session;
  uint32_t play;
  {
    ScopedLock lock(P2PStateLock());
    session = m->SessionOfStream(id);
    m->streams.erase(id);
    if (session == nullptr || !session->p2pRoad || session->streamId != id) return;
    play = session->playGeneration;
    use.emplace(session);
  }
  // The worker closes the decoder, unless the session has played again by then. The session
  // keeps the stream id: the next frame of any stream opens the decoder again.
  session->PostStreamRemoved(id, play);
}

int DROVANE_CALL UdpManager::OnBufferLength(void* user, int64_t id) {
  auto* m = static_cast<UdpManager*>(user);
  if (m == nullptr) return 0;
  std::optional<SessionUse> use;
  P2PSession* session;
  {
    ScopedLock lock(P2PStateLock());
    session = m->SessionOfStream(id);
    if (session == nullptr || !session->p2pRoad || session->streamId != id ||
        session->decoder == 0) {
      return 0;
    }
    use.emplace(session);
  }
  return session->DecoderBufferLength(id);
}

void DROVANE_CALL UdpManager::OnNotify(void* user, int32_t code, const char* text) {
  auto* m = static_cast<UdpManager*>(user);
  if (m == nullptr) return;
  ScopedLock lock(P2PStateLock());
  for (auto& entry : m->anchors) {
    P2PSession* session = entry.second;
    // The layer's news concern the sessions that play through it, not those on another CDN.
    if (!session->p2pRoad) continue;
    if (code == 2) {
      session->server = text != nullptr ? text : "";
    } else {
      // Failover and every other change of CDN happen on the worker.
      session->PostP2PNotify(code, session->playGeneration);
    }
  }
}

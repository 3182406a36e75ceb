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
  // Signalled when a route's last user, a decoder's last use or a layer's last call has
  // ended.
  CONDITION_VARIABLE idle = CONDITION_VARIABLE_INIT;
  std::map<uint64_t, UdpManager*> managers;
  // Layer callbacks that work on a route outside the lock (calling into its decoder, posting
  // to its session's worker), per route; ForgetUdpRoute waits for them.
  std::map<AnchorRoute*, int> users;
};

P2PState& State() {
  static P2PState* state = new P2PState;
  return *state;
}

// Marks a route as used by a layer callback outside the lock. Made under the lock, while the
// route is still registered.
class RouteUse {
 public:
  explicit RouteUse(AnchorRoute* route) : route_(route) { ++State().users[route_]; }
  ~RouteUse() {
    P2PState& s = State();
    ScopedLock lock(s.lock);
    auto it = s.users.find(route_);
    if (it != s.users.end() && --it->second == 0) {
      s.users.erase(it);
      WakeAllConditionVariable(&s.idle);
    }
  }
  RouteUse(const RouteUse&) = delete;
  RouteUse& operator=(const RouteUse&) = delete;

 private:
  AnchorRoute* route_;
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

void ForgetUdpRoute(AnchorRoute* route) {
  P2PState& s = State();
  ScopedLock lock(s.lock);
  for (auto& entry : s.managers) {
    auto& anchors = entry.second->anchors;
    for (auto it = anchors.begin(); it != anchors.end();) {
      it = it->second == route ? anchors.erase(it) : std::next(it);
    }
  }
  WaitBounded(s.idle, *s.lock.Native(), GetStallBounds().callbacksMs,
              "the P2P layer's callbacks in a session",
              [&] { return s.users.count(route) == 0; });
}

DecoderUse::DecoderUse(AnchorRoute& route) : route_(route), decoder_(route.decoder) {
  if (decoder_ != 0) ++route_.decoderUses;
}

DecoderUse::~DecoderUse() {
  if (decoder_ == 0) return;
  P2PState& s = State();
  ScopedLock lock(s.lock);
  if (--route_.decoderUses == 0) WakeAllConditionVariable(&s.idle);
}

void TakeIdleDecoder(AnchorRoute& route) {
  P2PState& s = State();
  ScopedLock lock(s.lock);
  // From here no new use can take the handle; those under way end without the worker.
  route.decoder = 0;
  WaitBounded(s.idle, *s.lock.Native(), GetStallBounds().callbacksMs,
              "the P2P layer's calls into the decoder", [&] { return route.decoderUses == 0; });
}

void UdpManager::InsertAnchor(P2PLibrary& lib, int32_t anchor, AnchorRoute* route,
                              const char* url, int32_t vxid) {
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
    if (!anchors.emplace(anchor, route).second) return;
  }
  TraceLog(3, true, "UdpManager:: insert anchor-%d", anchor);
  if (url != nullptr) lib.PushNewVpAddress(current, url, vxid);
}

void UdpManager::RemoveAnchor(P2PLibrary& library, int32_t anchor) {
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
    library.LayerDestroy(destroy);
  }
}

AnchorRoute* UdpManager::RouteOfStream(int64_t id) const {
  auto stream = streams.find(id);
  if (stream == streams.end()) return nullptr;
  auto anchor = anchors.find(stream->second);
  return anchor != anchors.end() ? anchor->second : nullptr;
}

void DROVANE_CALL UdpManager::OnCreateStream(void* user, int64_t id, int32_t anchor) {
  auto* m = static_cast<UdpManager*>(user);
  if (m == nullptr) return;
  AnchorRoute* route = nullptr;
  std::optional<RouteUse> post_open;  // holds the route while the worker is asked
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
    if (it != m->anchors.end() && it->second->onRoad) {
      route = it->second;
      route->streamId = id;
      if (route->decoder == 0 && !route->pullOpenPosted) {
        route->pullOpenPosted = true;
        play = route->playGeneration;
        post_open.emplace(route);
      }
    }
  }
  TraceLog(3, true, "UdpManager:: create stream-%llx for anchor-%d",
           static_cast<unsigned long long>(id), anchor);
  if (route == nullptr) return;
  TraceLog(3, true, "create a new stream id = %x\n", static_cast<unsigned>(id));
  if (post_open) route->PostOpenPull(play);
}

void DROVANE_CALL UdpManager::OnStreamFrame(void* user, int64_t id, ZelnikValue a, ZelnikValue b,
                                            ZelnikValue c) {
  auto* m = static_cast<UdpManager*>(user);
  if (m == nullptr) return;
  std::optional<RouteUse> use;
  AnchorRoute* route;
  {
    ScopedLock lock(P2PStateLock());
    route = m->RouteOfStream(id);
    if (route == nullptr || !route->onRoad) return;
    use.emplace(route);
  }
  route->AddFrame(id, a, b, c);
}

void DROVANE_CALL UdpManager::OnRemoveStream(void* user, int64_t id) {
  auto* m = static_cast<UdpManager*>(user);
  if (m == nullptr) return;
  std::optional<RouteUse> use;
  AnchorRoute* route;
  uint32_t play;
  {
    ScopedLock lock(P2PStateLock());
    route = m->RouteOfStream(id);
    m->streams.erase(id);
    if (route == nullptr || !route->onRoad || route->streamId != id) return;
    play = route->playGeneration;
    use.emplace(route);
  }
  // The worker closes the decoder, unless the session has played again by then. The route
  // keeps the stream id: the next frame of any stream opens the decoder again.
  route->PostStreamRemoved(id, play);
}

int DROVANE_CALL UdpManager::OnBufferLength(void* user, int64_t id) {
  auto* m = static_cast<UdpManager*>(user);
  if (m == nullptr) return 0;
  std::optional<RouteUse> use;
  AnchorRoute* route;
  {
    ScopedLock lock(P2PStateLock());
    route = m->RouteOfStream(id);
    if (route == nullptr || !route->onRoad || route->streamId != id || route->decoder == 0) {
      return 0;
    }
    use.emplace(route);
  }
  return route->BufferLength(id);
}

void DROVANE_CALL UdpManager::OnNotify(void* user, int32_t code, const char* text) {
  auto* m = static_cast<UdpManager*>(user);
  if (m == nullptr) return;
  const std::string news = text != nullptr ? text : "";
  ScopedLock lock(P2PStateLock());
  for (auto& entry : m->anchors) {
    AnchorRoute* route = entry.second;
    // The layer's news concern the sessions that play through it, not those on another CDN.
    // Every code goes to the worker, the server text (2) too: the session's data is the
    // worker's, and failover and every other change of CDN happen there.
    if (route->onRoad) route->PostNotify(code, news, route->playGeneration);
  }
}

// The live session's peer-to-peer road: the stream of the CDN "rk" comes through the P2P
// layer (live_player/p2p, which knows the session as a P2PSession), and the decoder, opened
// in pull mode, is fed from it.
//
// The layer calls back holding locks of its own and may serve the player's calls into it
// under the same locks, so its callbacks never wait for the worker and the worker makes every
// call into either library with no lock held: a callback that finds no decoder open drops its
// frame and asks the worker to open one; a removed stream asks the worker to close it.
#include "zu_player.h"

#include <optional>
#include <string>

#include "base/lock.h"
#include "helpers/path_util.h"
#include "p2p_library.h"
#include "trace/trace_log.h"
#include "udp_manager.h"

void ZuPlayer::PlayUrlP2P(const char* url) {
  TraceLog(3, true, "PlayUrlP2P: url = %s", url);
  std::string name = stream;
  const std::string text = url;
  const size_t slash = text.rfind('/');
  if (slash != std::string::npos) {
    const size_t query = text.find('?', slash);
    name = text.substr(slash + 1, query == std::string::npos ? std::string::npos
                                                             : query - slash - 1);
  }
  stream = PathBaseNameA(name);

  UdpManager* m = GetUdpManager(static_cast<uint64_t>(p2pKey));
  bool joins;  // another anchor already subscribed the manager's layer
  {
    ScopedLock lock(P2PStateLock());
    joins = !m->anchors.empty() && m->anchors.count(file) == 0;
    // Back on the road: the layer's frames feed this session again. A stream the layer
    // removed while the session was off the road is no longer current, so the next frame
    // names the stream, as it would had the removal closed the decoder.
    p2pRoad = true;
    if (m->streams.count(streamId) == 0) streamId = 0;
  }
  // ClosePlayer's steps; the anchor first, since destroying a layer waits for its threads.
  if (udpMode) m->RemoveAnchor(file);
  CloseDecoder("Close the former player in PlayUrlP2P.");
  OpenPullMode();
  state = kStateOpening;
  const int32_t mode = joins ? 0 : (forceRk ? 1 : 0);
  if (joins) {
    m->InsertAnchor(file, this, nullptr, 0);
  } else {
    TraceLog(3, true, "player vxid is-%d", vxid);
    m->InsertAnchor(file, this, url, vxid);
  }
  {
    LayerCall call(m);
    if (call.Layer() != 0) GetP2PLibrary().SetDelayMode(call.Layer(), mode);
  }
  if (const DecoderHandle open_decoder = CurrentDecoder()) {
    GetP2PLibrary().SetLowDelay(open_decoder, mode);
  }
  if (joins) {
    TraceLog(3, true, "PlayUrlP2P: no need 2 subscribe stream, create new anchor-%d", file);
  } else {
    TraceLog(3, true, "PlayUrlP2P: subscribe stream from vp, create new anchor-%d", file);
  }
}

void ZuPlayer::OpenPullMode() {
  const SessionAppValues app = host_->AppValues();
  DecoderOpenValues v = OpenValues(app);
  v.url = "file";
  // The executable's folder, once without and once with its separator.
  v.logDir = app.outputDir;
  if (!v.logDir.empty() && v.logDir.back() == '\\') v.logDir.pop_back();
  v.pullMode = true;
  TraceLog(3, true,
           "(canfwd, fwdnew, minJitter, maxJitter, fwdexttime, maskinterval):(%d, %d, %d, %d, "
           "%d, %d)",
           canFwd, fwdNew, minJitter, maxJitter, fwdExtTime, maskInterval);
  const DecoderHandle opened = OpenDecoder(v, app.volume);
  TraceDroppedP2PFrames();
  if (opened == 0) return;
  P2PLibrary& lib = GetP2PLibrary();
  lib.SetLowDelay(opened, 0);
  LayerCall call(GetUdpManager(static_cast<uint64_t>(p2pKey)));
  if (call.Layer() != 0) lib.SetDelayMode(call.Layer(), forceRk ? 1 : 0);
}

void ZuPlayer::TraceDroppedP2PFrames() {
  int dropped;
  {
    ScopedLock lock(P2PStateLock());
    dropped = droppedP2PFrames;
    droppedP2PFrames = 0;
  }
  if (dropped > 0) TraceLog(3, true, "%d P2P frames dropped: no decoder was open", dropped);
}

void ZuPlayer::OnP2POpenPullAsked(uint32_t play) {
  bool open;
  {
    ScopedLock lock(P2PStateLock());
    // The session may have played again, on the P2P road or off it, since the layer asked;
    // the new play opens its own decoder (and asks again when its open failed).
    if (!IsCurrentPlay(play)) return;
    pullOpenPosted = false;
    open = decoder == 0;
  }
  if (open) OpenPullMode();
}

void ZuPlayer::OnP2PStreamRemoved(int64_t id, uint32_t play) {
  bool close;
  {
    ScopedLock lock(P2PStateLock());
    // A removal from before another play is no news about the new play's decoder, even when
    // the layer has given a new stream the same id.
    close = IsCurrentPlay(play) && streamId == id;
  }
  if (close) ClosePlayer("");
}

void ZuPlayer::AddP2PFrame(int64_t id, intptr_t a, intptr_t b, intptr_t c) {
  bool named = false;
  bool ask_open = false;
  uint32_t play;
  std::optional<DecoderUse> use;
  {
    ScopedLock lock(P2PStateLock());
    if (!p2pRoad) return;
    play = playGeneration;
    // A frame names the current stream when there is none, or when no decoder is open and
    // the layer has removed the current one. Not otherwise: the decoder opens on the worker
    // a while after the frame that asked, and a frame of another stream meanwhile must not
    // take the place of the announced one; nor does a frame go into the decoder of a removed
    // stream, which the worker is about to close.
    if (streamId == 0 ||
        (decoder == 0 &&
         GetUdpManager(static_cast<uint64_t>(p2pKey))->streams.count(streamId) == 0)) {
      named = streamId != id;
      streamId = id;
    }
    if (decoder == 0 && !pullOpenPosted) {
      pullOpenPosted = true;
      ask_open = true;
    }
    if (id == streamId) {
      use.emplace(*this);
      if (use->Decoder() == 0) ++droppedP2PFrames;
    }
  }
  if (named) TraceLog(3, true, "create a new stream id = %x\n", static_cast<unsigned>(id));
  if (ask_open) host_->PostAsync(this, kCallP2POpenPull, new P2PRequestParam(play));
  if (use && use->Decoder() != 0) GetP2PLibrary().AddFrame(use->Decoder(), a, b, c);
}

int ZuPlayer::DecoderBufferLength(int64_t id) {
  std::optional<DecoderUse> use;
  {
    ScopedLock lock(P2PStateLock());
    if (!p2pRoad || id != streamId) return 0;
    use.emplace(*this);
  }
  return use->Decoder() != 0 ? GetP2PLibrary().BufferLength(use->Decoder()) : 0;
}

void ZuPlayer::PostOpenPull(uint32_t play) {
  host_->PostAsync(this, kCallP2POpenPull, new P2PRequestParam(play));
}

void ZuPlayer::PostStreamRemoved(int64_t id, uint32_t play) {
  host_->PostAsync(this, kCallP2PStreamRemoved, new P2PStreamAsyncCallbackParam(id, play));
}

void ZuPlayer::PostP2PNotify(int32_t code, uint32_t play) {
  host_->PostAsync(this, kCallP2PNotify, new P2PNotifyAsyncCallbackParam(code, play));
}

// --- the decoder's pulls in pull mode ---

namespace {

// What a pull of session needs: its manager and current stream, read under the lock.
UdpManager* PullTarget(ZuPlayer* session, int64_t& stream_id) {
  uint64_t key;
  {
    ScopedLock lock(P2PStateLock());
    key = static_cast<uint64_t>(session->p2pKey);
    stream_id = session->streamId;
  }
  return GetUdpManager(key);
}

}  // namespace

int ZELNIK_CALL PullGetFrame(void* user, ZelnikValue a, ZelnikValue b, ZelnikValue c,
                             ZelnikValue d, ZelnikValue e, ZelnikValue f) {
  auto* session = static_cast<ZuPlayer*>(user);
  if (session == nullptr) return 0;
  int64_t id = 0;
  LayerCall call(PullTarget(session, id));
  if (call.Layer() == 0) return 0;
  return GetP2PLibrary().GetFrame(call.Layer(), id, a, b, c, d, e, f);
}

int ZELNIK_CALL PullGetFrameBufLen(void* user, ZelnikValue a, ZelnikValue b, ZelnikValue c) {
  auto* session = static_cast<ZuPlayer*>(user);
  if (session == nullptr) return 0;
  int64_t id = 0;
  LayerCall call(PullTarget(session, id));
  if (call.Layer() == 0) return 0;
  return GetP2PLibrary().GetFrameBufLen(call.Layer(), id, a, b, c);
}

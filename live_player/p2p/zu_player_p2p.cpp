// The live session's peer-to-peer road: the stream of the CDN "rk" comes through the P2P
// layer, and the decoder, opened in pull mode, is fed from it.
#include <string>

#include "base/lock.h"
#include "helpers/path_util.h"
#include "p2p_library.h"
#include "trace/trace_log.h"
#include "udp_manager.h"
#include "zu_player.h"

void OpenPullModeIfClosed(ZuPlayer& session) {
  ScopedLock open(session.DecoderOpenLock());
  // Another thread may have opened one while this one waited.
  if (session.CurrentDecoder() != 0) return;
  session.OpenPullMode();
}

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
  }
  // ClosePlayer's steps, the anchor's outside the open lock: destroying a layer waits for
  // its threads, which may be waiting for that lock.
  if (udpMode) m->RemoveAnchor(file);
  {
    // No frame of the layer opens a decoder between this close and open.
    ScopedLock open(DecoderOpenLock());
    CloseDecoderLocked("Close the former player in PlayUrlP2P.");
    OpenPullMode();
  }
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
  {
    ScopedLock open(DecoderOpenLock());
    if (const DecoderHandle open_decoder = CurrentDecoder()) {
      GetP2PLibrary().SetLowDelay(open_decoder, mode);
    }
  }
  if (joins) {
    TraceLog(3, true, "PlayUrlP2P: no need 2 subscribe stream, create new anchor-%d", file);
  } else {
    TraceLog(3, true, "PlayUrlP2P: subscribe stream from vp, create new anchor-%d", file);
  }
}

void ZuPlayer::OpenPullMode() {
  ScopedLock open(DecoderOpenLock());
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
  const DecoderHandle opened = OpenDecoderLocked(v, app.volume);
  if (opened == 0) return;
  P2PLibrary& lib = GetP2PLibrary();
  lib.SetLowDelay(opened, 0);
  LayerCall call(GetUdpManager(static_cast<uint64_t>(p2pKey)));
  if (call.Layer() != 0) lib.SetDelayMode(call.Layer(), forceRk ? 1 : 0);
}

void ZuPlayer::AddP2PFrame(int64_t id, intptr_t a, intptr_t b, intptr_t c) {
  bool open = false;
  {
    ScopedLock lock(P2PStateLock());
    if (decoder == 0 || streamId == 0) {
      streamId = id;
      open = decoder == 0;
      lock.ScopedLeave();
      TraceLog(3, true, "create a new stream id = %x\n", static_cast<unsigned>(id));
    }
  }
  if (open) OpenPullModeIfClosed(*this);
  // The open lock, not the state lock, keeps the handle open while the frame goes in.
  ScopedLock keep(DecoderOpenLock());
  DecoderHandle target = 0;
  {
    ScopedLock lock(P2PStateLock());
    if (id == streamId) target = decoder;
  }
  if (target != 0) GetP2PLibrary().AddFrame(target, a, b, c);
}

int ZuPlayer::DecoderBufferLength(int64_t id) {
  ScopedLock keep(DecoderOpenLock());
  DecoderHandle target = 0;
  {
    ScopedLock lock(P2PStateLock());
    if (id == streamId) target = decoder;
  }
  return target != 0 ? GetP2PLibrary().BufferLength(target) : 0;
}

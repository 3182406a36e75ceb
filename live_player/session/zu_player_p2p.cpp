// The live session's peer-to-peer road: the stream of the CDN "rk" comes through the P2P
// layer, along the session's P2PRoute (live_player/p2p), and the decoder, opened in pull
// mode, is fed from it.
//
// The layer calls back holding locks of its own and may serve the player's calls into it
// under the same locks, so its callbacks never wait for the worker and the worker makes every
// call into either library with no lock held: a callback that finds no decoder open drops its
// frame and asks the worker to open one; a removed stream asks the worker to close it.
#include "zu_player.h"

#include <memory>
#include <string>

#include "helpers/path_util.h"
#include "trace/trace_log.h"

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

  const uint64_t key = static_cast<uint64_t>(p2pKey);
  // joins: another anchor already subscribed the manager's layer.
  const bool joins = p2p_->Enter(key, file);
  // ClosePlayer's steps; the anchor first, since destroying a layer waits for its threads.
  if (udpMode) p2p_->Unsubscribe(key, file);
  CloseDecoder("Close the former player in PlayUrlP2P.");
  OpenPullMode();
  state = kStateOpening;
  const int32_t mode = joins ? 0 : (forceRk ? 1 : 0);
  if (joins) {
    p2p_->Subscribe(file, nullptr, 0);
  } else {
    TraceLog(3, true, "player vxid is-%d", vxid);
    p2p_->Subscribe(file, url, vxid);
  }
  p2p_->SetDelayMode(mode);
  if (decoder != 0) host_->P2P().SetLowDelay(decoder, mode);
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
  host_->P2P().SetLowDelay(opened, 0);
  p2p_->SetDelayMode(forceRk ? 1 : 0);
}

void ZuPlayer::TraceDroppedP2PFrames() {
  const int dropped = p2p_->TakeDroppedFrames();
  if (dropped > 0) TraceLog(3, true, "%d P2P frames dropped: no decoder was open", dropped);
}

void ZuPlayer::OnP2POpenPullAsked(uint32_t play) {
  // The session may have played again, on the P2P road or off it, since the layer asked; the
  // new play opens its own decoder (and asks again when its open failed).
  if (p2p_->TakeOpenRequest(play) && decoder == 0) OpenPullMode();
}

void ZuPlayer::OnP2PStreamRemoved(int64_t id, uint32_t play) {
  // A removal from before another play is no news about the new play's decoder, even when
  // the layer has given a new stream the same id.
  if (p2p_->IsCurrentStream(id, play)) ClosePlayer("");
}

void ZuPlayer::PostOpenPull(uint32_t play) {
  host_->PostAsync(this, kCallP2POpenPull, std::make_unique<P2PRequestParam>(play));
}

void ZuPlayer::PostStreamRemoved(int64_t id, uint32_t play) {
  host_->PostAsync(this, kCallP2PStreamRemoved,
                   std::make_unique<P2PStreamAsyncCallbackParam>(id, play));
}

void ZuPlayer::PostP2PNotify(int32_t code, const std::string& text, uint32_t play) {
  host_->PostAsync(this, kCallP2PNotify,
                   std::make_unique<P2PNotifyAsyncCallbackParam>(code, text, play));
}

// --- the decoder's pulls in pull mode ---

int ZELNIK_CALL PullGetFrame(void* user, ZelnikValue a, ZelnikValue b, ZelnikValue c,
                             ZelnikValue d, ZelnikValue e, ZelnikValue f) {
  auto* session = static_cast<ZuPlayer*>(user);
  return session != nullptr ? session->P2P().PullFrame(a, b, c, d, e, f) : 0;
}

int ZELNIK_CALL PullGetFrameBufLen(void* user, ZelnikValue a, ZelnikValue b, ZelnikValue c) {
  auto* session = static_cast<ZuPlayer*>(user);
  return session != nullptr ? session->P2P().PullFrameBufLen(a, b, c) : 0;
}

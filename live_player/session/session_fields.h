// The data of one live session, apart from its behaviour, so the pure steps that read and
// fill it (request URL, answer, decoder statistics, "showLiveInfo", reports) work on it
// without a worker, a decoder or a network. All of it is the worker's but `state`, which the
// decoder's frame threads read.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The open decoder, as the decoder library hands it out; 0 when none.
using DecoderHandle = intptr_t;

struct SessionFields {
  int64_t startTime = 0;
  std::string src = "pcsdk";
  std::string kel;
  std::string desc;
  std::string platform;
  std::string mac;
  int32_t clientType = 0;
  int32_t vxid = 0;
  int32_t file = 0;
  int32_t anchorUid = 0;
  int32_t templateType = 0;
  int32_t roomId = 0;
  int32_t subId = 0;
  int32_t gameType = 0;
  int32_t vbrSel = 0;
  std::string currentCdn;
  std::string vbrNameSel;
  std::string videoUrl;
  std::string server;
  std::string stream;
  std::vector<std::string> vbrNames;
  std::vector<std::string> cdnList;
  bool multiIp = false;
  double connWait = 0.0;
  // The decoder's counters, each from a number key of its events.
  int32_t bufCnt = 0;
  int32_t bufSum = 0;
  int32_t forward = 0;
  int32_t bufPre = 0;
  int32_t gBufCnt = 0;
  int32_t gBufSum = 0;
  int32_t gForward = 0;
  int32_t gDropFrame = 0;
  int32_t statState = 0;
  int32_t bufLen = 0;
  int32_t kbps = 0;
  int32_t fps = 0;
  int32_t playTime = 0;
  int32_t bitrate = 0;
  int32_t replayBufTime = 0;
  int32_t bufferWaitFirst = 0;
  int32_t useDxva = 0;
  int32_t srcWidth = 0;
  int32_t srcHeight = 0;
  int32_t imageEnhancer = 0;
  int32_t totalSize = 0;
  int32_t lastTotalSize = 0;
  int32_t canFwd = 1;
  int32_t fwdNew = 1;
  int32_t maxJitter = 3000;
  int32_t minJitter = 600;
  int32_t fwdExtTime = 400;
  int32_t maskInterval = 30;
  DecoderHandle decoder = 0;
  // Read by the decoder's frame threads while the worker changes it; between the request
  // and the next step it holds the request's HTTP status.
  std::atomic<int32_t> state{0};
  std::string lastHost;
  std::vector<std::string> ipList;
  std::vector<std::string> candidateUrls;
  // CDN name to the time of its last failure, seconds since 1970.
  std::map<std::string, int64_t> cdnFailures;
  // The stream id and the rest of the P2P road's state are the session's P2PRoute's
  // (live_player/p2p).
  bool udpMode = false;
  // The key of the P2P manager the session plays through: subId widened with its sign.
  int64_t p2pKey = 0;
  bool forceRk = false;
};

// The values of `state`.
enum SessionState : int32_t {
  kStateMade = 0,
  kStateRequesting = 1,
  kStateOpening = 2,
  kStatePlaying = 3,
  kStateFailed = 4,
};

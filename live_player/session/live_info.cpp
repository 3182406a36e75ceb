/*
 * Copies the decoder's statistics events into session fields and formats those fields as the
 * CRLF-separated live-info text that LiveInfoEventText wraps in a showLiveInfo event. The event
 * type picks one of three tables, and each table entry reads one integer key into one int32_t
 * member through a member pointer.
 */
#include "live_info.h"

#include <cstdio>

#include "base/json_guard.h"
#include "helpers/json_util.h"

namespace {

// One event key and the SessionFields member it fills; the member pointer lets a single loop serve
// every table.
struct StatKey {
  const char* key;
  int32_t SessionFields::*target;
};

constexpr StatKey kStatistics[] = {
    {"bufpre", &SessionFields::bufPre},         {"gbufcnt", &SessionFields::gBufCnt},
    {"gbufsum", &SessionFields::gBufSum},       {"gforward", &SessionFields::gForward},
    {"gdropframe", &SessionFields::gDropFrame}, {"buflen", &SessionFields::bufLen},
    {"kbps", &SessionFields::kbps},             {"fps", &SessionFields::fps},
    {"state", &SessionFields::statState},       {"playtime", &SessionFields::playTime},
    {"bitrate", &SessionFields::bitrate},       {"total_size", &SessionFields::totalSize},
};
// Shares "state" and "bufpre" with the statistics table, so whichever of the two events came last
// decides those fields.
constexpr StatKey kStatistics2[] = {
    {"state", &SessionFields::statState}, {"bufpre", &SessionFields::bufPre},
    {"bufcnt", &SessionFields::bufCnt},   {"bufsum", &SessionFields::bufSum},
    {"forward", &SessionFields::forward}, {"replaybuftime", &SessionFields::replayBufTime},
};
constexpr StatKey kOtherParameters[] = {
    {"use_dxva", &SessionFields::useDxva},
    {"src_width", &SessionFields::srcWidth},
    {"src_height", &SessionFields::srcHeight},
    {"imageEnhancer", &SessionFields::imageEnhancer},
    {"bufferWaitFirst", &SessionFields::bufferWaitFirst},
};

template <size_t N>
void Store(const StatKey (&keys)[N], const cJSON* event, SessionFields& s) {
  // Every key in the table is written, so a key missing from this event resets its field to 0
  // instead of keeping the older value.
  for (const StatKey& k : keys) s.*k.target = JsonGetInt(event, k.key, 0);
}

}  // namespace

bool StoreDecoderStatistics(const std::string& type, const cJSON* event, SessionFields& s) {
  if (type == "statistics") {
    Store(kStatistics, event, s);
  } else if (type == "statistics2") {
    Store(kStatistics2, event, s);
  } else if (type == "otherParameters") {
    const cJSON* wait = cJSON_GetObjectItem(event, "conn_wait");
    // Read as a double and divided by a million, so 2500000 becomes 2.5, shown as "connWait:
    // 2.50".
    s.connWait = cJSON_IsNumber(wait) ? wait->valuedouble / 1000000.0 : 0.0;
    Store(kOtherParameters, event, s);
  } else {
    return false;
  }
  return true;
}

std::string FormatLiveInfo(const SessionFields& s, const char* version) {
  const std::string ip = s.server.substr(0, s.server.find(':'));
  char text[kMaxLiveInfo + 1];
  // snprintf writes at most kMaxLiveInfo characters plus the NUL, so a long CDN name or version
  // cuts off the tail of the text. downloadKBPS is kbps / 8, so 4000 shows as 500.
  std::snprintf(text, sizeof text,
                "cdn: %s\r\nip: %s\r\ndxva: %d\r\nimgEnhancer: %d\r\nfps: %d\r\n"
                "bufferWaitFirst:%d\r\nvbr: %d\r\nbufferCount: %d\r\ntime: %d\r\n"
                "bufferLength: %d\r\nconnWait: %.2f\r\nbufferTime: %d\r\ndropFrames: %d\r\n"
                "gbufferTime: %d\r\ndownloadKBPS: %d\r\nforwardCount: %d\r\nsrcDim: %dx%d,\r\n"
                "canfwd: %d\r\nfwdnew: %d\r\nfwdexttime: %d\r\nperiod: %d\r\nminJitter: %d\r\n"
                "maxJitter: %d\r\nversion: %s\r\n",
                s.currentCdn.c_str(), ip.c_str(), s.useDxva, s.imageEnhancer, s.fps,
                s.bufferWaitFirst, s.bitrate, s.gBufCnt, s.playTime, s.bufLen, s.connWait,
                s.bufPre, s.gDropFrame, s.gBufSum, s.kbps / 8, s.gForward, s.srcWidth,
                s.srcHeight, s.canFwd, s.fwdNew, s.fwdExtTime, s.maskInterval, s.minJitter,
                s.maxJitter, version != nullptr ? version : "");
  return text;
}

std::string LiveInfoEventText(const std::string& info) {
  ScopedJson event(cJSON_CreateObject());
  cJSON_AddItemToObject(event.Get(), "type", cJSON_CreateString("showLiveInfo"));
  cJSON_AddItemToObject(event.Get(), "info", cJSON_CreateString(info.c_str()));
  return JsonPrintUnformatted(event.Get());
}

/*
 * Builds the six trace texts from a session's fields and sends each one by HTTP, over the control
 * link, or both. Each Make function formats into a fixed limit with FormatBounded, then passes the
 * result through Checked, which turns an overflow into an empty string. Send picks the maker and
 * the link command by report kind, drops empty texts, and chooses the roads. Startup, start-play
 * and error texts always go by HTTP; interval and heartbeat texts try the link first and let its
 * server flags decide on HTTP. GetSessionReports makes the player's one SessionReports on its
 * first call.
 */
#include "session_reports.h"

#include "bounded_format.h"
#include "live_settings.h"
#include "trace/trace_log.h"
#include "trace_report.h"

namespace {

constexpr size_t kLongTrace = 2048;   // 2047 characters and the NUL
constexpr size_t kShortTrace = 1024;  // 1023 characters and the NUL
// Written into every text as sdk_ver, and also as ver or version in most of them.
constexpr int kVersion = 110113;
// The address in the texts is the built-in web-service host: the platform's reports name
// it whatever the configuration says at run time.
const char* const kReportHost = LIVE_CGI_HOST;

// The quotients of the interval text, in single precision as the platform expects them.
double Seconds(int milliseconds) { return static_cast<float>(milliseconds) / 1000.0f; }
// Truncates toward zero, so a wait of 1.9 is written as connwait=1.
int ConnWait(const SessionFields& f) { return static_cast<int>(f.connWait); }

// fits is FormatBounded's answer. An overflowing text is logged under its kind and replaced by an
// empty string, which Send takes as nothing to send.
std::string Checked(bool fits, std::string text, const char* kind) {
  if (fits) return text;
  TraceLog(3, true, "report %s: text too long, not sent", kind);
  return std::string();
}

}  // namespace

// The sid is written twice, as sid and as client_no. startTime is narrowed to int, and type is
// always 1.
std::string MakeStartupTrace(const SessionFields& f, const std::string& sid) {
  std::string t;
  bool ok = FormatBounded(
      t, kLongTrace,
      "[TRACE] (PLAYER_STARTUP) sid=%s startup=%d ver=%d src=%s server= version=2.0 "
      "client_type=%d anchor_uid=%d client_no=%s mac_addr=%s sdk_ver=%d os_name=windows "
      "platform=%s kel=%s vxid=%d video_vxid=%d template_type=%d room_id=%d sub_id=%d type=%d "
      "game_type=%d desc=%s",
      sid.c_str(), static_cast<int>(f.startTime), kVersion, f.src.c_str(), f.clientType,
      f.anchorUid, sid.c_str(), f.mac.c_str(), kVersion, f.platform.c_str(), f.kel.c_str(),
      f.vxid, f.file, f.templateType, f.roomId, f.subId, 1, f.gameType, f.desc.c_str());
  return Checked(ok, t, "PLAYER_STARTUP");
}

std::string MakeStartPlayTrace(const SessionFields& f, const std::string& sid) {
  std::string t;
  // code is always written as 200 here, and the address is the built-in host followed by the file
  // number.
  bool ok = FormatBounded(
      t, kShortTrace,
      "[TRACE] (PLAYER_STARTPLAY) sid=%s addr=%s/redirect/video/%d vbr=%d buf1st= connwait=%d "
      "code=%d stagevideo=false src=%s server=%s version=%d cdn=%s stream=%s kel=%s vxid=%d "
      "video_vxid=%d client_type=%d anchor_uid=%d client_no=%s mac_addr=%s sdk_ver=%d "
      "os_name=windows platform=%s template_type=%d room_id=%d sub_id=%d game_type=%d desc=%s",
      sid.c_str(), kReportHost, f.file, f.vbrSel, ConnWait(f), 200, f.src.c_str(),
      f.server.c_str(), kVersion, f.currentCdn.c_str(), f.stream.c_str(), f.kel.c_str(), f.vxid,
      f.file, f.clientType, f.anchorUid, sid.c_str(), f.mac.c_str(), kVersion,
      f.platform.c_str(), f.templateType, f.roomId, f.subId, f.gameType, f.desc.c_str());
  return Checked(ok, t, "PLAYER_STARTPLAY");
}

// Millisecond counters are written as seconds with two decimals, so a bufLen of 1500 gives
// buflen=1.50. reconn and greconn are always 0.
std::string MakeIntervalTrace(const SessionFields& f, const std::string& sid) {
  std::string t;
  bool ok = FormatBounded(
      t, kLongTrace,
      "[TRACE] (PLAYER_INTERVAL) sid=%s live=1 addr=%s/redirect/video/%d state=%d bufpre=%.2f "
      "bufsum=%.2f reconn=%d forward=%d bufcnt=%d buflen=%.2f buftime=%.2f kbps=%d playtime=%d "
      "gbufcnt=%d gbufsum=%.2f greconn=%d gforward=%d src=%s server=%s version=%d cdn=%s vbr=%d "
      "stream=%s kel=%s vxid=%d video_vxid=%d client_type=%d anchor_uid=%d client_no=%s "
      "mac_addr=%s sdk_ver=%d os_name=windows platform=%s template_type=%d room_id=%d "
      "sub_id=%d type=%d game_type=%d desc=%s",
      sid.c_str(), kReportHost, f.file, f.statState, Seconds(f.bufPre), Seconds(f.bufSum), 0,
      f.forward, f.bufCnt, Seconds(f.bufLen), Seconds(f.replayBufTime), f.kbps, f.playTime,
      f.gBufCnt, Seconds(f.gBufSum), 0, f.gForward, f.src.c_str(), f.server.c_str(), kVersion,
      f.currentCdn.c_str(), f.vbrSel, f.stream.c_str(), f.kel.c_str(), f.vxid, f.file,
      f.clientType, f.anchorUid, sid.c_str(), f.mac.c_str(), kVersion, f.platform.c_str(),
      f.templateType, f.roomId, f.subId, 1, f.gameType, f.desc.c_str());
  return Checked(ok, t, "PLAYER_INTERVAL");
}

// Example: lastTotalSize 2147483640 and totalSize wrapped to -2147483636 after 20 more bytes; as
// unsigned values that is 2147483660 minus 2147483640, so bytesloaded=20.
std::string MakeHeartBeatTrace(SessionFields& f, const std::string& sid) {
  // Counters wrap as 32-bit values; the difference is taken the same way.
  int32_t loaded = static_cast<int32_t>(static_cast<uint32_t>(f.totalSize) -
                                        static_cast<uint32_t>(f.lastTotalSize));
  // The base moves before the text is made, so a text dropped for length still advances it, and
  // the next heartbeat counts only the bytes since this call.
  f.lastTotalSize = f.totalSize;
  std::string t;
  bool ok = FormatBounded(
      t, kLongTrace,
      "[TRACE] (PLAYER_HEART_BEAT) sid=%s video_vxid=%d src=%s bytesloaded=%d client_type=%d "
      "anchor_uid=%d client_no=%s mac_addr=%s sdk_ver=%d os_name=windows platform=%s",
      sid.c_str(), f.file, f.src.c_str(), loaded, f.clientType, f.anchorUid, sid.c_str(),
      f.mac.c_str(), kVersion, f.platform.c_str());
  return Checked(ok, t, "PLAYER_HEART_BEAT");
}

// code is the caller's and stands in the text as given.
std::string MakeLoadErrorTrace(const SessionFields& f, const std::string& sid, int code) {
  std::string t;
  bool ok = FormatBounded(
      t, kShortTrace,
      "[TRACE] (PLAYER_LOADERROR) sid=%s addr=%s/redirect/video/%d connwait=%d code=%d ver=%d "
      "src=%s server=%s version=2.0 cdn=%s vbr=%d stream=%s vxid=%d video_vxid=%d "
      "client_type=%d anchor_uid=%d client_no=%s mac_addr=%s sdk_ver=%d os_name=windows "
      "platform=%s template_type=%d room_id=%d sub_id=%d game_type=%d desc=%s",
      sid.c_str(), kReportHost, f.file, ConnWait(f), code, kVersion, f.src.c_str(),
      f.server.c_str(), f.currentCdn.c_str(), f.vbrSel, f.stream.c_str(), f.vxid, f.file,
      f.clientType, f.anchorUid, sid.c_str(), f.mac.c_str(), kVersion, f.platform.c_str(),
      f.templateType, f.roomId, f.subId, f.gameType, f.desc.c_str());
  return Checked(ok, t, "PLAYER_LOADERROR");
}

// code is always 0 in this text.
std::string MakePlayErrorTrace(const SessionFields& f, const std::string& sid) {
  std::string t;
  bool ok = FormatBounded(
      t, kShortTrace,
      "[TRACE] (PLAYER_PLAYERROR) sid=%s addr=%s/redirect/video/%d connwait=%d code=%d ver=%d "
      "src=%s server=%s version=2.0 cdn=%s vbr=%d stream=%s vxid=%d client_type=%d "
      "anchor_uid=%d client_no=%s mac_addr=%s sdk_ver=%d os_name=windows platform=%s "
      "template_type=%d room_id=%d sub_id=%d desc=%s",
      sid.c_str(), kReportHost, f.file, ConnWait(f), 0, kVersion, f.src.c_str(),
      f.server.c_str(), f.currentCdn.c_str(), f.vbrSel, f.stream.c_str(), f.vxid, f.clientType,
      f.anchorUid, sid.c_str(), f.mac.c_str(), kVersion, f.platform.c_str(), f.templateType,
      f.roomId, f.subId, f.desc.c_str());
  return Checked(ok, t, "PLAYER_PLAYERROR");
}

SessionReports& GetSessionReports() {
  // A function-local static, built once on the first call (thread-safe since C++11), with no link
  // until AttachLink sets one.
  static SessionReports reports(PostTraceReport);
  return reports;
}

void SessionReports::Send(SessionReport kind, SessionFields& f, const std::string& sid,
                          int code) {
  std::string text;
  int link_cmd = 0;
  bool periodic = false;
  switch (kind) {
    case SessionReport::kStartup:
      text = MakeStartupTrace(f, sid);
      link_cmd = kTracePlayerStartup;
      break;
    case SessionReport::kStartPlay:
      text = MakeStartPlayTrace(f, sid);
      link_cmd = kTracePlayerStartPlay;
      break;
    case SessionReport::kInterval:
      text = MakeIntervalTrace(f, sid);
      link_cmd = kTracePlayerInterval;
      periodic = true;
      break;
    case SessionReport::kHeartBeat:
      text = MakeHeartBeatTrace(f, sid);
      link_cmd = kTracePlayerHeartBeat;
      periodic = true;
      break;
    case SessionReport::kLoadError:
      text = MakeLoadErrorTrace(f, sid, code);
      break;
    case SessionReport::kPlayError:
      text = MakePlayErrorTrace(f, sid);
      break;
  }
  // An empty text means Checked refused it, so neither road gets anything.
  if (text.empty()) return;
  // One load of the atomic, so the queueing and the flag read below use the same link even if
  // AttachLink runs meanwhile.
  TraceLink* link = link_;
  if (!periodic) {
    // Load and play errors keep link_cmd 0, so they never go on the link; startup and start-play
    // texts go both ways.
    if (link_cmd != 0 && link != nullptr) link->QueueTrace(link_cmd, text.c_str());
    post_(text.c_str());
    return;
  }
  // Periodic texts try the link first; HTTP follows when the server asks for it always, or
  // when the link refused the text and the server wants HTTP as the fallback. Without a
  // link nothing is queued and no server is chosen: HTTP.
  bool queued = false;
  // Both start at 1, so without a link the condition below posts by HTTP.
  int http_if_failed = 1;
  int http_always = 1;
  if (link != nullptr) {
    queued = link->QueueTrace(link_cmd, text.c_str());
    link->ReportFlags(&http_if_failed, &http_always);
  }
  // Example: queued, flags (1, 0) gives no HTTP; refused, (1, 0) posts; refused, (0, 0) sends
  // nothing at all.
  if (http_always != 0 || (!queued && http_if_failed != 0)) post_(text.c_str());
}

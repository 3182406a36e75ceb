// The live session's trace texts and their roads: each one goes as an HTTP trace report
// through the task service, as a trace command over the control link, or both, as the
// session's course calls for them.
#pragma once

#include <string>

#include "session/session_host.h"

struct SessionFields;
class NetStream;

// The six texts, made from the session's values at the moment of the call. Each is empty
// when it would not fit its limit (2047 or 1023 characters): a report is sent whole or not
// at all. MakeHeartBeatTrace moves lastTotalSize up to totalSize.
std::string MakeStartupTrace(const SessionFields& f, const std::string& sid);
std::string MakeStartPlayTrace(const SessionFields& f, const std::string& sid);
std::string MakeIntervalTrace(const SessionFields& f, const std::string& sid);
std::string MakeHeartBeatTrace(SessionFields& f, const std::string& sid);
std::string MakeLoadErrorTrace(const SessionFields& f, const std::string& sid, int code);
std::string MakePlayErrorTrace(const SessionFields& f, const std::string& sid);

// Queues one HTTP trace report on the task service; nothing when there is none.
void PostTraceReport(const char* text);

// Where the texts go: an HTTP report (post) and the control link (link).
class SessionReports : public SessionReportSink {
 public:
  using PostFn = void (*)(const char* text);
  SessionReports(NetStream& link, PostFn post) : link_(link), post_(post) {}

  void Report(SessionReport kind, ZuPlayer& session, int code) override;
  // The same for a session's values without a session object.
  void Send(SessionReport kind, SessionFields& fields, const std::string& sid, int code);

 private:
  NetStream& link_;
  PostFn post_;
};

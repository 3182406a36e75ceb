// The live session's trace texts and their roads: each one goes as an HTTP trace report
// through the task service, as a trace command over the control link, or both, as the
// session's course calls for them. The HTTP road is the session's own and stands without
// the link; the link adds its road once it attaches itself.
#pragma once

#include <atomic>
#include <string>

#include "session_host.h"
#include "trace_commands.h"

struct SessionFields;

// The six texts, made from the session's values at the moment of the call. Each is empty
// when it would not fit its limit (2047 or 1023 characters): a report is sent whole or not
// at all. MakeHeartBeatTrace moves lastTotalSize up to totalSize.
std::string MakeStartupTrace(const SessionFields& f, const std::string& sid);
std::string MakeStartPlayTrace(const SessionFields& f, const std::string& sid);
std::string MakeIntervalTrace(const SessionFields& f, const std::string& sid);
std::string MakeHeartBeatTrace(SessionFields& f, const std::string& sid);
std::string MakeLoadErrorTrace(const SessionFields& f, const std::string& sid, int code);
std::string MakePlayErrorTrace(const SessionFields& f, const std::string& sid);

// The control link as the reports use it.
class TraceLink {
 public:
  // Queues text as the trace command cmd; true when it was queued.
  virtual bool QueueTrace(int cmd, const char* text) = 0;
  // The two report flags of the link's chosen server, both 1 while none is chosen.
  virtual void ReportFlags(int* httpIfFailed, int* httpAlways) = 0;

 protected:
  ~TraceLink() = default;
};

// Where the texts go: an HTTP report (post) and, once attached, the control link.
class SessionReports {
 public:
  using PostFn = void (*)(const char* text);
  explicit SessionReports(PostFn post, TraceLink* link = nullptr) : post_(post), link_(link) {}
  SessionReports(const SessionReports&) = delete;
  SessionReports& operator=(const SessionReports&) = delete;

  // Any thread; link must outlive its use.
  void AttachLink(TraceLink* link) { link_ = link; }

  // The report of kind for a session's values, with the sid the player started with.
  void Send(SessionReport kind, SessionFields& fields, const std::string& sid, int code);

 private:
  PostFn post_;
  // Attached on the main thread, read on the worker.
  std::atomic<TraceLink*> link_;
};

// The running player's reports: HTTP through the task service (PostTraceReport), and the
// control link once it has attached itself.
SessionReports& GetSessionReports();

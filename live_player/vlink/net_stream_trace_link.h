// The control link as the session's reports use it.
#pragma once

#include "net_stream.h"
#include "session_reports.h"

// Adapts NetStream to TraceLink: trace commands go to the link's send queue, and both report flags
// are read from one copy of the chosen server's entry.
class NetStreamTraceLink final : public TraceLink {
 public:
  explicit NetStreamTraceLink(NetStream& link) : link_(link) {}

  bool QueueTrace(int cmd, const char* text) override { return link_.QueueTrace(cmd, text); }
  void ReportFlags(int* httpIfFailed, int* httpAlways) override {
    const ServerEntry server = link_.Current();
    *httpIfFailed = server.httpIfFailed;
    *httpAlways = server.httpAlways;
  }

 private:
  NetStream& link_;
};

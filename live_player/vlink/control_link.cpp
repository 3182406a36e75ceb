// LorvexApp's hold on the control link: step 9 of its Start and step 2 of its Stop.
#include "control_link.h"

#include "net_stream.h"
#include "net_stream_trace_link.h"

void StartControlLink(const std::string& sid, int32_t cuteid) {
  static NetStreamTraceLink trace_link(GetNetStream());
  // Attached before the worker starts, so the session's start-up text takes the link too.
  GetSessionReports().AttachLink(&trace_link);
  NetStream& link = GetNetStream();
  if (link.IsRunning()) return;
  link.Start(sid, cuteid);
}

void StopControlLink() { GetNetStream().Stop(); }

// Trace reports: one "[TRACE]" text sent to the report URL as an HTTP GET.
#pragma once

#include <string>

#include "task.h"

// The report URL's prefix must fit this buffer; the encoded text after it has no limit.
constexpr size_t kReportPrefixCapacity = 1024;

// url = report_url + "?type=video&t=<t>&content=" + UrlEncode(text). false (url empty) when
// the prefix does not fit its buffer.
bool BuildTraceReportUrl(const std::string& report_url, int t, const std::string& text,
                         std::string& url);

// Returns HttpGet's result; the body is dropped. A report whose URL cannot be built is
// logged and not sent (kHttpUrlMalformed).
int SendTraceReport(const char* text);

// One trace report, sent on the task thread so no HTTP request blocks the session.
class SendSimpleLogTask : public Task {
 public:
  explicit SendSimpleLogTask(const char* text) : text_(text != nullptr ? text : "") {}
  void Run() override;
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// Queues one HTTP trace report (SendTraceReport) on the task service; nothing when there is
// none. Any thread.
void PostTraceReport(const char* text);

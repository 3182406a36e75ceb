/*
 * Builds a trace report URL from the configured report URL, the current time and the URL-encoded
 * text, then sends it with a blocking HTTP GET. A task wraps that send, so PostTraceReport can run
 * it on the task thread rather than on the caller's.
 */
#include "trace_report.h"

#include <ctime>

#include "bounded_format.h"
#include "helpers/text_util.h"
#include "http_get.h"
#include "server_config.h"
#include "task_service.h"
#include "trace/trace_log.h"

bool BuildTraceReportUrl(const std::string& report_url, int t, const std::string& text,
                         std::string& url) {
  if (!FormatBounded(url, kReportPrefixCapacity, "%s?type=video&t=%d&content=",
                     report_url.c_str(), t)) {
    return false;
  }
  url += UrlEncode(text);
  return true;
}

int SendTraceReport(const char* text) {
  std::string url;
  int now = static_cast<int>(time(nullptr));
  if (!BuildTraceReportUrl(GetReportUrl(), now, text != nullptr ? text : "", url)) {
    TraceLog(3, true, "SendTraceReport: report URL too long, not sent");
    return kHttpUrlMalformed;
  }
  std::string body;
  return HttpGet(url.c_str(), body, nullptr);
}

void SendSimpleLogTask::Run() { SendTraceReport(text_.c_str()); }

void PostTraceReport(const char* text) {
  // The function holds its own reference while posting and the queue adds its own, so the Release
  // below leaves the task to the queue, or gives it up when no service took it.
  Task* task = new SendSimpleLogTask(text);
  task->AddRef();
  PostToTaskService(task);  // takes the queue's own reference
  task->Release();
}

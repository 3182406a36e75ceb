/*
 * Sends the task's text as one trace report.
 */
#include "task.h"

#include "trace_report.h"

void SendSimpleLogTask::Run() { SendTraceReport(text_.c_str()); }

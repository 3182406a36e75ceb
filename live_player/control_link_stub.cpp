// Stands in for the control link until its library is part of the build: no link is made.
#include "control_link.h"

#include "trace/trace_log.h"

void StartControlLink() { TraceLog(3, true, "vlink: not built, no control link"); }
void StopControlLink() {}

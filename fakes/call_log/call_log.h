// Every call into a stand-in library (the video, decoder and P2P ones), one line each, appended
// to the file named by an environment variable (nothing is written when it is not set). Each
// line ends with " @<thread id>" so a test can tell which thread made the call:
//   ff_open #1 url=zelnik:live?frames=3 ... @24
#pragma once

namespace fake_call_log {

void LogCallTo(const wchar_t* variable, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace fake_call_log

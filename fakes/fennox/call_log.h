// Every call into the library, one line each, appended to the file named by the environment
// variable FENNOX_CALL_LOG (nothing is written when it is not set). Each line ends with
// " @<thread id>" so a test can tell which thread made the call:
//   QuellamOpen url=fennox:clip?frames=3 mode=0 -> #1 @24
//   QuellamSetVolume #1 0.500 @24
// "#N" is the N-th video opened in the process; "#0" a call with a handle that is not open.
#pragma once

namespace fennox {

constexpr wchar_t kCallLogVariable[] = L"FENNOX_CALL_LOG";

void LogCall(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace fennox

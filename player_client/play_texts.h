// The texts the player object's operations build: the play requests that travel to a new
// player as "/videoinfo", and the data of the steering commands. Kept apart from the object
// so the exact bytes can be checked on their own.
#pragma once

#include <string>

// Program names, looked for beside the library.
extern const wchar_t kLivePlayerProgram[];   // "LorvexApp.exe"
extern const wchar_t kVideoPlayerProgram[];  // "Quellam.exe"

// json (NULL counts as "{}"; text that is no JSON object counts as {}) with a number member
// "file" appended, even beside an existing one.
std::string BuildPlayLiveRequest(int file, const char* json);
// {"videourl":url}
std::string BuildPlayVideoRequest(const char* url);
// The nine values in the member order the live player reads; note that it differs from the
// argument order in the last three.
std::string BuildPlayLiveUrlRequest(const char* playurl, const char* src, const char* kel,
                                    const char* uid, const char* sid, const char* vbrname,
                                    const char* statLogExtraInfo, const char* platform,
                                    int client_type);

// {"value": %.2f}
std::string FormatValueData(float value);
// {"loopCount": %d}
std::string FormatLoopCountData(int count);
// {"vbr":"name"}, name inserted as it is (the players read it back unescaped).
std::string FormatVbrData(const char* name);

// NULL reads as the empty text.
inline std::string TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

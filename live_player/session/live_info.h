// The decoder's statistics events and the "showLiveInfo" text the game shows from them.
#pragma once

#include <cjson/cJSON.h>

#include <string>

#include "session_fields.h"

// Stores the counters of a "statistics", "statistics2" or "otherParameters" event into s;
// false for any other type. A key that is missing or not a number stores 0.
bool StoreDecoderStatistics(const std::string& type, const cJSON* event, SessionFields& s);

// The text is cut at kMaxLiveInfo characters.
constexpr size_t kMaxLiveInfo = 4095;
std::string FormatLiveInfo(const SessionFields& s, const char* version);
// {"type":"showLiveInfo","info":text}
std::string LiveInfoEventText(const std::string& info);

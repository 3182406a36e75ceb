/*
 * Builds the texts the player object sends: the three play requests are put together as cJSON
 * trees and printed without whitespace, while the steering data is formatted directly with
 * snprintf or string joining. Every request builder falls back to "{}" when its tree cannot be
 * made or printed, so a caller always gets some JSON object text.
 */
#include "play_texts.h"

#include <cstdio>

#include "base/json_guard.h"

const wchar_t kLivePlayerProgram[] = L"LorvexApp.exe";
const wchar_t kVideoPlayerProgram[] = L"Quellam.exe";

namespace {

// A NULL tree or a failed print gives "{}". The printed text is copied into the result and then
// given back with cJSON_free, so the caller holds only the std::string.
std::string PrintCompact(const cJSON* json) {
  char* text = json != nullptr ? cJSON_PrintUnformatted(json) : nullptr;
  if (text == nullptr) return "{}";
  std::string out(text);
  cJSON_free(text);
  return out;
}

}  // namespace

std::string BuildPlayLiveRequest(int file, const char* json) {
  // A NULL json is parsed as "{}". Text that does not parse leaves root empty, and the next line
  // replaces it with a fresh object.
  ScopedJson root(cJSON_Parse(json != nullptr ? json : "{}"));
  // Appending a member to an array or a scalar would print something no player can read.
  if (!root || !cJSON_IsObject(root.Get())) root.Reset(cJSON_CreateObject());
  if (!root) return "{}";
  // Adding does not replace a member of the same name. For example, {"file":1} with file 2 prints
  // as {"file":1,"file":2}.
  cJSON_AddItemToObject(root.Get(), "file", cJSON_CreateNumber(file));
  return PrintCompact(root.Get());
}

std::string BuildPlayVideoRequest(const char* url) {
  ScopedJson root(cJSON_CreateObject());
  if (!root) return "{}";
  // NULL url becomes "" through TextOrEmpty, so the member is always a string.
  cJSON_AddItemToObject(root.Get(), "videourl", cJSON_CreateString(TextOrEmpty(url).c_str()));
  return PrintCompact(root.Get());
}

std::string BuildPlayLiveUrlRequest(const char* playurl, const char* src, const char* kel,
                                    const char* uid, const char* sid, const char* vbrname,
                                    const char* statLogExtraInfo, const char* platform,
                                    int client_type) {
  ScopedJson root(cJSON_CreateObject());
  if (!root) return "{}";
  cJSON* o = root.Get();
  // Each string member goes through TextOrEmpty, so a NULL argument is printed as "" rather than
  // left out.
  const auto add = [o](const char* key, const char* value) {
    cJSON_AddItemToObject(o, key, cJSON_CreateString(TextOrEmpty(value).c_str()));
  };
  add("playurl", playurl);
  add("src", src);
  add("kel", kel);
  add("uid", uid);
  add("sid", sid);
  add("vbrname", vbrname);
  add("platform", platform);
  cJSON_AddItemToObject(o, "client_type", cJSON_CreateNumber(client_type));
  add("statLogExtraInfo", statLogExtraInfo);
  return PrintCompact(o);
}

std::string FormatValueData(float value) {
  char text[96];  // FLT_MAX prints as 39 digits

  // %.2f rounds to two decimals: 0.456f gives {"value": 0.46}. The cast is needed because varargs
  // take a double.
  std::snprintf(text, sizeof text, "{\"value\": %.2f}", static_cast<double>(value));
  return text;
}

std::string FormatLoopCountData(int count) {
  char text[64];
  std::snprintf(text, sizeof text, "{\"loopCount\": %d}", count);
  return text;
}

std::string FormatVbrData(const char* name) {
  // Built to length rather than into a fixed buffer, so a long name is carried whole.
  return "{\"vbr\":\"" + TextOrEmpty(name) + "\"}";
}

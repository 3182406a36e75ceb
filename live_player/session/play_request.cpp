/*
 * Turns the game's VideoInfo JSON into session request fields, builds the escaped video_play_url
 * request from them, reads the web service's JSON answer back into the session, and renders the
 * VBR choice as an onGetVbr event. The data flows in that order: ReadVideoInfo supplies file, src,
 * kel and the jitter values; BuildPlayUrl reads them; ReadPlayAnswer then replaces the stream, CDN
 * and VBR fields that GetVbrEventText reports.
 */
#include "play_request.h"

#include <cstdio>
#include <cstdlib>

#include "base/json_guard.h"
#include "helpers/json_util.h"
#include "helpers/text_util.h"

namespace {

// Jitter settings: in the play URL's query, or at the top of VideoInfo without one.
struct JitterKey {
  const char* name;
  int32_t SessionFields::*target;
  int fallback;
};
// Both sources use these fallbacks, so a play URL without maxjitter gives 3000, and file falls
// back to 0.
constexpr JitterKey kJitterKeys[] = {
    {"file", &SessionFields::file, 0},
    {"canfwd", &SessionFields::canFwd, 1},
    {"fwdnew", &SessionFields::fwdNew, 1},
    {"maxjitter", &SessionFields::maxJitter, 3000},
    {"minjitter", &SessionFields::minJitter, 600},
    {"fwdexttime", &SessionFields::fwdExtTime, 400},
    {"maskinterval", &SessionFields::maskInterval, 30},
};

void StringArray(const cJSON* object, const char* key, std::vector<std::string>& out) {
  const cJSON* array = cJSON_GetObjectItem(object, key);
  if (!cJSON_IsArray(array)) return;
  for (const cJSON* item = array->child; item != nullptr; item = item->next) {
    // Non-string entries are skipped, so the vector can be shorter than the JSON array; entries
    // are appended to whatever out already holds.
    if (cJSON_IsString(item)) out.push_back(item->valuestring);
  }
}

}  // namespace

std::string ReadVideoInfo(const std::string& video_info, const std::string& default_kel,
                          SessionFields& s) {
  s.kel = default_kel;
  ScopedJson json(cJSON_Parse(video_info.c_str()));
  if (!json) return "";
  const cJSON* root = json.Get();
  JsonGetString(root, s.src, "pcsdk", "src");
  s.vxid = JsonGetInt(root, "cuteid", 0);
  JsonGetString(root, s.kel, default_kel, "kel");
  s.templateType = JsonGetInt(root, "transformer", 0);
  std::string vbr_name;
  JsonGetString(root, vbr_name, "", "vbrname");
  JsonGetString(root, s.platform, "", "platform");
  s.clientType = JsonGetInt(root, "client_type", 0);
  JsonGetString(root, s.desc, "", "statLogExtraInfo");
  std::string play_url;
  JsonGetString(root, play_url, "", "playurl");
  if (!play_url.empty()) {
    StringMap query;
    ParseUrlQuery(play_url, query);
    for (const JitterKey& key : kJitterKeys) {
      const auto found = query.find(key.name);
      // A query value goes through atoi, so a present but non-numeric value stores 0; only an
      // absent key gets the fallback.
      s.*key.target = found == query.end() ? key.fallback : std::atoi(found->second.c_str());
    }
  } else {
    // Without playurl, the same keys are read as top-level VideoInfo numbers.
    for (const JitterKey& key : kJitterKeys) s.*key.target = JsonGetInt(root, key.name, key.fallback);
  }
  return vbr_name;
}

bool BuildPlayUrl(const SessionFields& s, const std::string& cgi_host, const std::string& sid,
                  int64_t now, const std::string& vbr_name, const std::string& cdn,
                  std::string& url) {
  const int t = static_cast<int>(now / 1000);
  url = "http://" + cgi_host + "/video_play_url/" + std::to_string(s.file) +
                    "?vbrmode=1";
  if (s.udpMode) url += "&udp_identy=udp";
  const std::string src = EscapeUrlValue(s.src);
  // src is escaped once and sent twice, as src and as coplatform.
  url += "&kel=" + EscapeUrlValue(s.kel) + "&src=" + src + "&coplatform=" + src + "&t=" +
         std::to_string(t) + "&sid=" + EscapeUrlValue(sid);
  if (s.udpMode) {
    url += "&uid=" + std::to_string(s.vxid);
    if (s.forceRk) url += "&forcerk=1&cdn=rk";
  }
  if (!vbr_name.empty()) url += "&vbrname=" + EscapeUrlValue(vbr_name);
  // Escaped values hold no "=", so only the forced CDN can be found here.
  if (!cdn.empty() && url.find("cdn=") == std::string::npos) url += "&cdn=" + EscapeUrlValue(cdn);
  if (url.size() > kMaxPlayUrl) {
    url.clear();
    return false;
  }
  return true;
}

bool ReadPlayAnswer(const std::string& body, SessionFields& s) {
  ScopedJson json(cJSON_Parse(body.c_str()));
  if (!cJSON_IsObject(json.Get())) return false;
  const cJSON* root = json.Get();
  // Fields the answer may not carry are cleared first, so a missing videourl or cdn_sel leaves
  // them empty rather than holding the previous answer's values.
  s.videoUrl.clear();
  s.stream.clear();
  s.server.clear();
  s.currentCdn.clear();
  s.vbrSel = 0;
  s.vbrNames.clear();
  s.cdnList.clear();

  s.roomId = JsonGetInt(root, "roomId", 0);
  s.subId = JsonGetInt(root, "subId", 0);
  s.p2pKey = static_cast<int64_t>(s.subId);
  s.anchorUid = JsonGetInt(root, "anchor_uid", 0);
  std::string game_type;
  JsonGetString(root, game_type, "", "gametype");
  // gametype arrives as a string; atoi turns a missing or non-numeric one into 0.
  s.gameType = std::atoi(game_type.c_str());
  StringArray(root, "vbrname_list", s.vbrNames);
  StringArray(root, "cdn_list", s.cdnList);
  const cJSON* cdn_sel = cJSON_GetObjectItem(root, "cdn_sel");
  if (cJSON_IsString(cdn_sel)) s.currentCdn = cdn_sel->valuestring;
  s.vbrSel = JsonGetInt(root, "vbr_sel", 0);
  const cJSON* vbr_name_sel = cJSON_GetObjectItem(root, "vbrname_sel");
  if (cJSON_IsString(vbr_name_sel)) s.vbrNameSel = vbr_name_sel->valuestring;
  // The current templateType is the fallback, so the VideoInfo transformer survives unless the
  // answer carries transformer_id.
  s.templateType = JsonGetInt(root, "transformer_id", s.templateType);
  const cJSON* video_url = cJSON_GetObjectItem(root, "videourl");
  // CR and LF characters are trimmed by TrimChars before the URL is kept.
  if (cJSON_IsString(video_url)) s.videoUrl = TrimChars(video_url->valuestring, "\r\n");
  const cJSON* multi = cJSON_GetObjectItem(root, "multiplyIpReq");
  // multiIp is true when multiplyIpReq is missing, is not a number, or is 0; any non-zero number
  // turns it off.
  s.multiIp = !cJSON_IsNumber(multi) || multi->valueint == 0;
  return true;
}

std::string GetVbrEventText(const SessionFields& s) {
  ScopedJson event(cJSON_CreateObject());
  cJSON_AddItemToObject(event.Get(), "type", cJSON_CreateString("onGetVbr"));
  cJSON_AddItemToObject(event.Get(), "current", cJSON_CreateString(s.vbrNameSel.c_str()));
  // The array is built first and then attached to the event, which then owns it, so ScopedJson
  // frees both together.
  cJSON* list = cJSON_CreateArray();
  for (const std::string& name : s.vbrNames) {
    cJSON_AddItemToArray(list, cJSON_CreateString(name.c_str()));
  }
  cJSON_AddItemToObject(event.Get(), "list", list);
  return JsonPrintUnformatted(event.Get());
}

/*
 * Turns a fennox:clip URL into a ClipDescription: each '&'-separated pair is applied by its key,
 * and the clip is playable only when every known key's value parsed and was in range.
 */
#include "clip.h"

#include <cstdlib>
#include <cstring>

namespace fennox {
namespace {

constexpr char kPrefix[] = "fennox:clip";

// Whole decimal number with an optional sign, inside [lo, hi].
bool ParseInt(const std::string& text, int lo, int hi, int* out) {
  // More than 11 characters is refused before strtol is called; 11 is enough for a sign and ten
  // digits.
  if (text.empty() || text.size() > 11) return false;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  // strtol skips leading spaces, but trailing text such as "30x" leaves end short of the
  // terminator and fails.
  if (end == text.c_str() || *end != '\0' || value < lo || value > hi) return false;
  *out = static_cast<int>(value);
  return true;
}

bool ApplyPair(const std::string& key, const std::string& value, ClipDescription* clip) {
  int flag = 0;
  if (key == "frames") return ParseInt(value, 0, 100000, &clip->frames);
  if (key == "width") return ParseInt(value, 1, 4096, &clip->width);
  if (key == "height") return ParseInt(value, 1, 4096, &clip->height);
  if (key == "fps") return ParseInt(value, 1, 1000, &clip->fps);
  if (key == "fail") return ParseInt(value, -1000000, 1000000, &clip->fail);
  if (key == "extra") return ParseInt(value, 0, 100000, &clip->extra);
  if (key == "nonjson") {
    if (!ParseInt(value, 0, 1, &flag)) return false;
    clip->non_json = flag != 0;
    return true;
  }
  if (key == "nohandle") {
    if (!ParseInt(value, 0, 1, &flag)) return false;
    clip->no_handle = flag != 0;
    return true;
  }
  // An unknown key succeeds, so it never makes the clip unplayable.
  return true;
}

}  // namespace

ClipDescription ParseClipUrl(const char* url) {
  ClipDescription clip;
  if (url == nullptr) return clip;
  const size_t prefix_len = sizeof(kPrefix) - 1;
  if (std::strncmp(url, kPrefix, prefix_len) != 0) return clip;
  const char* rest = url + prefix_len;
  // The bare prefix plays with every default. "fennox:clipx" fails the next test and stays
  // unplayable.
  if (*rest == '\0') {
    clip.playable = true;
    return clip;
  }
  if (*rest != '?') return clip;
  std::string query(rest + 1);
  bool ok = true;
  size_t start = 0;
  // A bad value clears ok but parsing goes on, so a later "nohandle=1" still takes effect. A
  // failed key keeps its default, since ParseInt writes nothing on failure.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(start, end - start);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      std::string key = pair.substr(0, eq);
      std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
      if (!ApplyPair(key, value, &clip)) ok = false;
    }
    start = end + 1;
  }
  clip.playable = ok;
  return clip;
}

}  // namespace fennox

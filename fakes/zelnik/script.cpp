#include "script.h"

#include <cstdlib>
#include <map>
#include <sstream>

namespace zelnik_fake {
namespace {

int Clamp(const std::string& text, int low, int high) {
  long v = strtol(text.c_str(), nullptr, 10);
  return v < low ? low : (v > high ? high : static_cast<int>(v));
}

}  // namespace

StreamScript ParseStreamScript(const char* url) {
  StreamScript s;
  if (url == nullptr) return s;
  std::string text(url);
  size_t q = text.rfind('?');
  if (q == std::string::npos) return s;
  std::istringstream pairs(text.substr(q + 1));
  std::string pair;
  while (std::getline(pairs, pair, '&')) {
    size_t eq = pair.find('=');
    std::string key = pair.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
    if (key == "frames") s.frames = Clamp(value, 0, 100000);
    else if (key == "width") s.width = Clamp(value, 1, 4096);
    else if (key == "height") s.height = Clamp(value, 1, 4096);
    else if (key == "fps") s.fps = Clamp(value, 1, 1000);
    else if (key == "loadfail") s.load_fail = Clamp(value, 0, 1) == 1;
    else if (key == "playfail") s.play_fail = Clamp(value, 0, 100000);
    else if (key == "stats") s.stats = Clamp(value, 0, 100000);
    else if (key == "burst") s.burst = Clamp(value, 0, 100000);
    else if (key == "nohandle") s.no_handle = Clamp(value, 0, 1) == 1;
    else if (key == "buffering") {
      s.buffering.clear();
      std::istringstream values(value);
      std::string one;
      while (std::getline(values, one, ',')) {
        if (!one.empty()) s.buffering.push_back(Clamp(one, 0, 1000));
      }
    }
  }
  return s;
}

}  // namespace zelnik_fake

/*
 * ParseStreamScript starts from StreamScript's defaults and overwrites a field for each key it
 * knows among the query pairs that ForEachQueryPair yields, clamping each number to its range, so
 * a key given twice keeps the value of its later pair.
 */
#include "script.h"

#include <cstdlib>
#include <sstream>

#include "query_pairs.h"

namespace zelnik_fake {
namespace {

// strtol reads 0 from text with no leading digits, so fps=abc gives 1 and width=5000 gives 4096.
int Clamp(const std::string& text, int low, int high) {
  long v = strtol(text.c_str(), nullptr, 10);
  return v < low ? low : (v > high ? high : static_cast<int>(v));
}

}  // namespace

StreamScript ParseStreamScript(const char* url) {
  StreamScript s;
  stream_fake::ForEachQueryPair(url, [&s](const std::string& key, const std::string& value) {
    if (key == "frames") s.frames = Clamp(value, 0, 100000);
    else if (key == "width") s.width = Clamp(value, 1, 4096);
    else if (key == "height") s.height = Clamp(value, 1, 4096);
    else if (key == "fps") s.fps = Clamp(value, 1, 1000);
    else if (key == "loadfail") s.load_fail = Clamp(value, 0, 1) == 1;
    else if (key == "playfail") s.play_fail = Clamp(value, 0, 100000);
    else if (key == "stats") s.stats = Clamp(value, 0, 100000);
    else if (key == "burst") s.burst = Clamp(value, 0, 100000);
    else if (key == "nohandle") s.no_handle = Clamp(value, 0, 2);
    else if (key == "noise") s.noise = Clamp(value, 0, 100000);
    else if (key == "noisebytes") s.noise_bytes = Clamp(value, 1, 8388608);
    else if (key == "opendelay") s.open_delay_ms = Clamp(value, 0, 10000);
    else if (key == "lock") s.lock = Clamp(value, 0, 2);
    else if (key == "detachwait") s.detach_wait = Clamp(value, 0, 1) == 1;
    else if (key == "buffering") {
      // Cleared so that the default 100 does not stay in front of the given values; an empty value
      // leaves no buffering events.
      s.buffering.clear();
      std::istringstream values(value);
      std::string one;
      while (std::getline(values, one, ',')) {
        // Empty items are skipped: "0,,50" gives {0, 50}.
        if (!one.empty()) s.buffering.push_back(Clamp(one, 0, 1000));
      }
    }
  });
  return s;
}

}  // namespace zelnik_fake

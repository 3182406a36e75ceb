/*
 * Splits the text after a URL's last '?' at each '&' and passes fn each piece, cut at its first
 * '='.
 */
#include "query_pairs.h"

#include <sstream>

namespace stream_fake {

void ForEachQueryPair(const char* url,
                      const std::function<void(const std::string& key, const std::string& value)>& fn) {
  if (url == nullptr) return;
  const std::string text(url);
  const size_t q = text.rfind('?');
  if (q == std::string::npos) return;
  std::istringstream pairs(text.substr(q + 1));
  std::string pair;
  while (std::getline(pairs, pair, '&')) {
    const size_t eq = pair.find('=');
    // An empty piece, as between "&&", still reaches fn with an empty key and value.
    fn(pair.substr(0, eq), eq == std::string::npos ? std::string() : pair.substr(eq + 1));
  }
}

}  // namespace stream_fake

// The stream stand-ins read their scripts from the query of a URL: the part after its last
// "?", split at "&" into name=value pairs (not decoded; a pair without "=" has an empty value).
#pragma once

#include <functional>
#include <string>

namespace stream_fake {

void ForEachQueryPair(const char* url,
                      const std::function<void(const std::string& key, const std::string& value)>& fn);

}  // namespace stream_fake

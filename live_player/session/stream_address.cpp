/*
 * Parses and builds stream URLs by searching the text for the "://", "/" and "?" marks, and
 * decides where the next attempt goes. BuildCandidateUrls turns a pull server's address-list
 * answer into one URL per address. ChooseCandidateUrl prefers a host other than the last one.
 * NextCdn prefers a CDN that has never failed, then the one that failed longest ago.
 */
#include "stream_address.h"

#include <cctype>

#include "helpers/text_util.h"

void SplitUrlHostAndStream(const std::string& url, std::string& server, std::string& stream) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return;
  const size_t host_end = url.find('/', scheme + 3);
  if (host_end == std::string::npos) return;
  server = url.substr(scheme + 3, host_end - scheme - 3);
  const size_t last_slash = url.rfind('/');
  // Only a "?" after the last slash ends the stream name.
  const size_t query = url.find('?', last_slash);
  stream = url.substr(last_slash + 1,
                      query == std::string::npos ? std::string::npos : query - last_slash - 1);
}

std::string UrlHostPart(const std::string& url) {
  std::string host, stream;
  SplitUrlHostAndStream(url, host, stream);
  return host;
}

// Example: "u" becomes "u?get_url=1", and "u?a=b" becomes "u?a=b&get_url=1".
void AppendQueryFlag(std::string& url, const char* name) {
  url += url.find('?') == std::string::npos ? "?" : "&";
  url += name;
  url += "=1";
}

bool IsIPv4(const std::string& text) {
  std::vector<std::string> pieces;
  SplitString(pieces, ".", text);
  if (pieces.size() != 4) return false;
  for (const std::string& piece : pieces) {
    int value = 0;
    for (char c : piece) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      value = value * 10 + (c - '0');
      if (value > 255) return false;
    }
  }
  return true;
}

void BuildCandidateUrls(const std::string& text, std::vector<std::string>& ip_list,
                        std::vector<std::string>& candidate_urls) {
  static const std::string kScheme = "http://";
  if (text.compare(0, kScheme.size(), kScheme) != 0) return;
  // Cleared only after the scheme check, so a rejected answer keeps the former lists.
  ip_list.clear();
  candidate_urls.clear();
  // The pieces between the slashes from the second slash of "http://" on; the rest starts
  // where the host piece itself stands, since the same text may appear earlier (the host
  // "0" inside "10.0.0.1").
  size_t host_at = std::string::npos;
  for (size_t start = kScheme.size(); start <= text.size();) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(start, end - start);
    // Empty pieces, as between doubled slashes, are skipped.
    if (!piece.empty()) {
      if (!IsIPv4(piece)) {
        host_at = start;
        break;
      }
      ip_list.push_back(piece);
    }
    start = end + 1;
  }
  const std::string rest = host_at == std::string::npos ? text : text.substr(host_at);
  for (const std::string& address : ip_list) {
    candidate_urls.push_back(kScheme + address + "/" + rest);
  }
}

std::string ChooseCandidateUrl(const std::vector<std::string>& candidates,
                               const std::string& last_host,
                               const std::function<int(int)>& pick) {
  if (candidates.empty()) return std::string();
  if (last_host.empty()) return candidates.front();
  std::vector<const std::string*> kept;
  for (const std::string& url : candidates) {
    if (UrlHostPart(url) != last_host) kept.push_back(&url);
  }
  // Every candidate is on the last host, so the first one is taken again.
  if (kept.empty()) return candidates.front();
  // pick must return a value in [0, count). Example: hosts A, B and C with last host A keep B and
  // C, and pick(2) chooses between them.
  return *kept[pick(static_cast<int>(kept.size()))];
}

std::string NextCdn(const std::vector<std::string>& cdn_list,
                    const std::map<std::string, int64_t>& failures,
                    const std::string& current_cdn, int64_t now) {
  for (const std::string& cdn : cdn_list) {
    if (failures.count(cdn) == 0 && cdn != current_cdn) return cdn;
  }
  const std::string* oldest = nullptr;
  int64_t oldest_time = 0;
  for (const auto& entry : failures) {
    // Example: with now 100000, a failure at 60000 (40000 seconds back) qualifies, while one at
    // 80000 (20000 back) is skipped; a failure exactly 30000 seconds back does not qualify yet.
    if (now - entry.second <= kCdnRetryAfterSeconds) continue;
    if (oldest == nullptr || entry.second < oldest_time) {
      oldest = &entry.first;
      oldest_time = entry.second;
    }
  }
  return oldest != nullptr ? *oldest : std::string();
}

// Stream URLs: their host and stream name, the pull server's address-list answers, and the
// choice of the next CDN after a failure.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// server = host (and port) between "://" and the next "/"; stream = after the last "/" up
// to the first "?" after it. When either mark is missing both stay as they were.
void SplitUrlHostAndStream(const std::string& url, std::string& server, std::string& stream);
// The host part as SplitUrlHostAndStream finds it; empty when there is none.
std::string UrlHostPart(const std::string& url);

// Appends "?" or "&", then name "=1".
void AppendQueryFlag(std::string& url, const char* name);
// Four pieces split at "." (SplitString: a trailing empty piece is not one), each of decimal
// digits only and at most 255; an empty piece counts as 0.
bool IsIPv4(const std::string& text);
// From an answer "http://ip/ip/.../host/path": one "http://ip/host/path" per leading
// address. An answer not starting with "http://" leaves both lists as they were.
void BuildCandidateUrls(const std::string& text, std::vector<std::string>& ip_list,
                        std::vector<std::string>& candidate_urls);
// A candidate whose host differs from last_host, picked with pick(count) in [0, count);
// the first candidate when there is no such one or no last host; empty without candidates.
std::string ChooseCandidateUrl(const std::vector<std::string>& candidates,
                               const std::string& last_host,
                               const std::function<int(int)>& pick);

// Failures older than this many seconds make a CDN worth offering again.
constexpr int64_t kCdnRetryAfterSeconds = 30000;
// The first listed CDN never failed and not in use; else the longest-failed one whose failure
// lies more than kCdnRetryAfterSeconds back; else empty.
std::string NextCdn(const std::vector<std::string>& cdn_list,
                    const std::map<std::string, int64_t>& failures,
                    const std::string& current_cdn, int64_t now);

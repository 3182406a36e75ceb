// The play request of a live session: what the game asked for (VideoInfo), the
// "video_play_url" request URL, and the web service's answer.
#pragma once

#include <cstdint>
#include <string>

#include "session_fields.h"

// Fills the request fields of s from the VideoInfo text; returns the VBR name to ask for
// first. A text that is not JSON leaves every default (default_kel included).
std::string ReadVideoInfo(const std::string& video_info, const std::string& default_kel,
                          SessionFields& s);

// The request URL. now is seconds since 1970; t is its whole thousands. Every text value is
// escaped (EscapeUrlValue): they come from the game, the registry and the web service, and a
// raw one could break the URL, which libcurl then refuses, or add fields of its own. A URL
// longer than kMaxPlayUrl characters is not made (url empty, false): a request cut short
// could ask for another stream than the game's.
constexpr size_t kMaxPlayUrl = 2047;
bool BuildPlayUrl(const SessionFields& s, const std::string& cgi_host, const std::string& sid,
                  int64_t now, const std::string& vbr_name, const std::string& cdn,
                  std::string& url);

// Reads an answer body into s; false (s untouched) unless it is a JSON object.
bool ReadPlayAnswer(const std::string& body, SessionFields& s);

// {"type":"onGetVbr","current":...,"list":[...]}
std::string GetVbrEventText(const SessionFields& s);

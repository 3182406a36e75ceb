// Where the live player's web requests go: built-in defaults from live_settings.h, then the
// play URL's "host"/"query", then "vxplayer.xml" beside the program. Written only by
// LorvexApp::Start on the main thread before any other thread starts; read from any thread.
#pragma once

#include <string>

struct ServerConfig {
  std::string cgiHost;    // host of the web services, no scheme
  std::string reportUrl;  // full URL of the trace reports
};

// The process-wide record, holding the built-in defaults until something replaces them.
ServerConfig& GetServerConfig();
// A copy of reportUrl.
std::string GetReportUrl();

// A "querycgi" text as it becomes the report URL. Text that already names "http://" or
// "https://" keeps its scheme; anything else gets "http://" in front.
std::string ReportUrlFromQueryCgi(const std::string& text);

// Fills config from the "vxplayer.xml" at path (ANSI code page): "talk"/"live_cgi_server"
// replaces cgiHost, "talk"/"querycgi" replaces reportUrl. A missing or unreadable file, or an
// element without text, changes nothing.
void LoadServerConfig(ServerConfig& config, const std::string& path);

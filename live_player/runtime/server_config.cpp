/*
 * Holds the process-wide server record, seeded with the built-in web host and report URL, and
 * overwrites its two fields from the XML file's "talk" element; GetReportUrl hands out a copy, so
 * callers on other threads each keep their own string.
 */
#include "server_config.h"

#include <tinyxml.h>

#include "live_settings.h"

ServerConfig& GetServerConfig() {
  // A function-local static, so the defaults are in place on first use, whatever order static
  // objects are initialised in.
  static ServerConfig config{LIVE_CGI_HOST, LIVE_REPORT_URL};
  return config;
}

std::string GetReportUrl() { return GetServerConfig().reportUrl; }

std::string ReportUrlFromQueryCgi(const std::string& text) {
  // A secure report URL must not turn into "http://https://...".
  if (text.compare(0, 7, "http://") == 0 || text.compare(0, 8, "https://") == 0) return text;
  return "http://" + text;
}

void LoadServerConfig(ServerConfig& config, const std::string& path) {
  TiXmlDocument doc;
  if (!doc.LoadFile(path.c_str())) return;
  TiXmlNode* talk = doc.FirstChild("talk");
  if (talk == nullptr) return;
  if (TiXmlElement* host = talk->FirstChildElement("live_cgi_server")) {
    if (const char* text = host->GetText()) config.cgiHost = text;
  }
  if (TiXmlElement* query = talk->FirstChildElement("querycgi")) {
    if (const char* text = query->GetText()) config.reportUrl = ReportUrlFromQueryCgi(text);
  }
}

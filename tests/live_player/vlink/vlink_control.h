// The tests' side of vlink_server.py: one server instance per test (its own vlink and HTTP
// ports and behaviour script) and the log of everything it saw, decrypted.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

struct VlinkLogEntry {
  int conn = -1;            // accepted connection number, from 0
  std::string event;        // "accept", "closed", "broken header"
  std::string dir;          // "in" (from the player) or "out"
  std::string text;         // the packet's JSON text
  bool encrypted = false;   // an "in" packet that came RC4'd
  std::string http;         // path of an HTTP request
  std::map<std::string, std::string> query;  // its decoded query
};
using VlinkLog = std::vector<VlinkLogEntry>;

class VlinkServer {
 public:
  ~VlinkServer();
  // script: the instance's behaviour as JSON text (see vlink_server.py).
  bool Open(const std::string& script);
  int VlinkPort() const { return vlink_port_; }
  int HttpPort() const { return http_port_; }
  std::string HttpHost() const { return "127.0.0.1:" + std::to_string(http_port_); }
  VlinkLog Log();
  // Polls the log until done(log) holds; false after timeout_ms.
  bool WaitFor(const std::function<bool(const VlinkLog&)>& done, int timeout_ms = 30000);

 private:
  std::string Request(const std::string& line);
  int id_ = 0;
  int vlink_port_ = 0;
  int http_port_ = 0;
};

// Helpers over a log.
std::vector<std::string> PacketsIn(const VlinkLog& log, int conn = -1);
int CountEvents(const VlinkLog& log, const std::string& event);
std::vector<std::string> HttpContents(const VlinkLog& log);  // "content" of each report
int CountHttp(const VlinkLog& log, const std::string& path);

/*
 * Drives one per-test instance of a control server over loopback TCP. Each request reads the
 * control port from a file beside the executable, sends one JSON line and reads back one reply
 * line. Open asks for a new instance and stores its id and its vlink and HTTP ports. Log fetches
 * that instance's log as VlinkLogEntry values, and WaitFor polls Log. The destructor sends a close
 * request when an id was set, and the free helpers filter or count a fetched log.
 */
#include "vlink_control.h"

#include <winsock2.h>

#include <cjson/cJSON.h>

#include <cstdio>

#include "base/json_guard.h"
#include "child_process.h"

namespace {

// The port file is reread on every request. A missing file or unparsable content yields 0, which
// Request treats as no server.
int ReadControlPort() {
  FILE* file = _wfopen((kit_test::ExeDir() + L"vlink_server.port").c_str(), L"r");
  int port = 0;
  if (file != nullptr) {
    if (fscanf(file, "%d", &port) != 1) port = 0;
    fclose(file);
  }
  return port;
}

std::string Str(const cJSON* object, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  return cJSON_IsString(item) ? item->valuestring : "";
}

}  // namespace

VlinkServer::~VlinkServer() {
  if (id_ != 0) Request("{\"op\":\"close\",\"id\":" + std::to_string(id_) + "}");
}

std::string VlinkServer::Request(const std::string& line) {
  int port = ReadControlPort();
  // With no port the reply is empty, so cJSON_Parse fails in the callers: Open returns false and
  // Log returns an empty log.
  if (port == 0) return "";
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  addr.sin_port = ::htons(static_cast<u_short>(port));
  std::string reply;
  // A failed connect leaves the reply empty, and the socket is still closed and Winsock cleaned up
  // below.
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
    // Requests and replies are each one line ending in a newline.
    std::string out = line + "\n";
    ::send(s, out.data(), static_cast<int>(out.size()), 0);
    char buf[65536];
    int n;
    while ((n = ::recv(s, buf, sizeof(buf), 0)) > 0) {
      reply.append(buf, static_cast<size_t>(n));
      // Reading stops on a chunk that ends in a newline, or when recv reports close or error. A
      // newline in the middle of a chunk does not stop it.
      if (reply.back() == '\n') break;
    }
  }
  ::closesocket(s);
  ::WSACleanup();
  return reply;
}

bool VlinkServer::Open(const std::string& script) {
  // The script is spliced in unquoted as raw JSON text, so it must already be valid JSON.
  ScopedJson reply(cJSON_Parse(Request("{\"op\":\"new\",\"script\":" + script + "}").c_str()));
  if (!reply) return false;
  id_ = cJSON_GetObjectItem(reply.Get(), "id") ? cJSON_GetObjectItem(reply.Get(), "id")->valueint : 0;
  cJSON* vlink = cJSON_GetObjectItem(reply.Get(), "vlink");
  cJSON* http = cJSON_GetObjectItem(reply.Get(), "http");
  vlink_port_ = vlink ? vlink->valueint : 0;
  http_port_ = http ? http->valueint : 0;
  // A missing member counts as 0. id_ can be set even when this returns false, and the destructor
  // then still closes that instance.
  return id_ != 0 && vlink_port_ != 0 && http_port_ != 0;
}

VlinkLog VlinkServer::Log() {
  VlinkLog log;
  ScopedJson reply(cJSON_Parse(Request("{\"op\":\"log\",\"id\":" + std::to_string(id_) + "}").c_str()));
  // A failed parse or a reply without "log" gives an empty log.
  cJSON* entries = reply ? cJSON_GetObjectItem(reply.Get(), "log") : nullptr;
  for (cJSON* e = entries ? entries->child : nullptr; e != nullptr; e = e->next) {
    VlinkLogEntry entry;
    cJSON* conn = cJSON_GetObjectItem(e, "conn");
    // -1 marks an entry without a conn member. PacketsIn's default conn of -1 takes every
    // connection's packets.
    entry.conn = conn ? conn->valueint : -1;
    entry.event = Str(e, "event");
    entry.dir = Str(e, "dir");
    entry.text = Str(e, "text");
    entry.encrypted = cJSON_IsTrue(cJSON_GetObjectItem(e, "encrypted"));
    entry.http = Str(e, "http");
    cJSON* query = cJSON_GetObjectItem(e, "query");
    for (cJSON* q = query ? query->child : nullptr; q != nullptr; q = q->next) {
      // Only string-valued query members are kept, keyed by their member name.
      if (cJSON_IsString(q)) entry.query[q->string] = q->valuestring;
    }
    log.push_back(entry);
  }
  return log;
}

bool VlinkServer::WaitFor(const std::function<bool(const VlinkLog&)>& done, int timeout_ms) {
  DWORD start = ::GetTickCount();
  for (;;) {
    if (done(Log())) return true;
    // DWORD subtraction stays correct across a tick-count wrap. The log is fetched again roughly
    // every 50 ms plus the request time.
    if (static_cast<int>(::GetTickCount() - start) > timeout_ms) return false;
    ::Sleep(50);
  }
}

std::vector<std::string> PacketsIn(const VlinkLog& log, int conn) {
  std::vector<std::string> out;
  for (const VlinkLogEntry& e : log) {
    // A conn below 0 matches inbound packets from every connection.
    if (e.dir == "in" && (conn < 0 || e.conn == conn)) out.push_back(e.text);
  }
  return out;
}

int CountEvents(const VlinkLog& log, const std::string& event) {
  int n = 0;
  for (const VlinkLogEntry& e : log) n += e.event == event ? 1 : 0;
  return n;
}

std::vector<std::string> HttpContents(const VlinkLog& log) {
  std::vector<std::string> out;
  for (const VlinkLogEntry& e : log) {
    auto it = e.query.find("content");
    // Only entries that have an HTTP path and a "content" query parameter contribute.
    if (!e.http.empty() && it != e.query.end()) out.push_back(it->second);
  }
  return out;
}

int CountHttp(const VlinkLog& log, const std::string& path) {
  int n = 0;
  for (const VlinkLogEntry& e : log) n += e.http == path ? 1 : 0;
  return n;
}

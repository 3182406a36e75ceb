// What the live player's tests share: the loopback web-service stand-in (webservice_fake.py,
// started as a host program through Wine) and small file helpers.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "test_speed.h"

namespace live_test {

// Polls pred until it holds; false after timeout_ms. Generous by default: the machine may be
// loaded or slower (kit_test::Scaled), and a met condition returns at once.
template <typename Pred>
bool WaitFor(Pred pred, unsigned timeout_ms = kit_test::Scaled(30000)) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  while (!pred()) {
    if (GetTickCount64() >= deadline) return false;
    Sleep(2);
  }
  return true;
}

// A folder of its own under the tests' work root: Windows path (with a trailing "\") and the
// same folder as the host sees it.
struct WorkFolder {
  std::wstring windows;
  std::string unix_path;
};
WorkFolder MakeWorkFolder(const char* prefix);

std::string ReadText(const std::wstring& path);  // "" when missing
bool WriteText(const std::wstring& path, const std::string& text);
std::vector<std::string> ReadLines(const std::wstring& path);  // without "\r"

// Whether something accepts connections on the loopback port.
bool Listening(int port);

// The web-service stand-in, alive for the object's lifetime. It is a host program that takes a
// while to start: start_wait_ms is how long to wait for it (a minute on a host), after which
// Ok() is false and the server, should it still start, ends at once.
class WebServiceFake {
 public:
  explicit WebServiceFake(unsigned start_wait_ms = kit_test::Scaled(60000));
  ~WebServiceFake();
  WebServiceFake(const WebServiceFake&) = delete;
  WebServiceFake& operator=(const WebServiceFake&) = delete;

  bool Ok() const { return port_ != 0; }
  // The server's folder (port.txt, routes.json, requests.log).
  const WorkFolder& Folder() const { return dir_; }
  int Port() const { return port_; }
  // A loopback port that nothing listens on.
  int ClosedPort() const { return closed_port_; }
  // "127.0.0.1:<port>": the host part of the web-service URLs.
  std::string Host() const;
  std::string Url(const std::string& path_and_query) const;
  // The routes the server answers from now on (see webservice_fake.py).
  bool SetRoutes(const std::string& json);
  // "GET <path and query>" per request so far.
  std::vector<std::string> Requests() const;
  // Requests whose path begins with prefix.
  std::vector<std::string> RequestsTo(const std::string& prefix) const;
  // Waits until at least count requests to prefix arrived; false after timeout_ms.
  bool WaitRequests(const std::string& prefix, size_t count, unsigned timeout_ms) const;

 private:
  WorkFolder dir_;
  int port_ = 0;
  int closed_port_ = 0;
};

}  // namespace live_test

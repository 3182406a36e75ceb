// winsock2.h must come before the windows.h the header brings.
#include <winsock2.h>

#include "live_test_env.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace live_test {

namespace {

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring HostPathToWindows(const std::string& unix_path) {
  std::wstring out = L"Z:" + Widen(unix_path);
  for (auto& c : out) {
    if (c == L'/') c = L'\\';
  }
  return out;
}

// Connects to the loopback port and hands the socket to use; false when nothing accepted.
template <typename Use>
bool OnLoopbackConnection(int port, Use use) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
  bool connected = false;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s != INVALID_SOCKET) {
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (connected) use(s);
    closesocket(s);
  }
  WSACleanup();
  return connected;
}

// A raw request: the test support stays free of the HTTP client it tests.
void SendQuit(int port) {
  OnLoopbackConnection(port, [](SOCKET s) {
    const char request[] = "GET /__quit HTTP/1.0\r\n\r\n";
    send(s, request, sizeof(request) - 1, 0);
    char buffer[256];
    recv(s, buffer, sizeof buffer, 0);
  });
}

}  // namespace

bool Listening(int port) {
  return OnLoopbackConnection(port, [](SOCKET) {});
}

WorkFolder MakeWorkFolder(const char* prefix) {
  static std::atomic<int> counter{0};
  char name[128];
  std::snprintf(name, sizeof(name), "/%s_%lu_%d_%lu", prefix, GetCurrentProcessId(), ++counter,
                GetTickCount());
  WorkFolder f;
  f.unix_path = std::string(LIVE_TEST_WORK_ROOT) + name;
  f.windows = HostPathToWindows(f.unix_path) + L"\\";
  CreateDirectoryW(HostPathToWindows(LIVE_TEST_WORK_ROOT).c_str(), nullptr);
  CreateDirectoryW(f.windows.c_str(), nullptr);
  return f;
}

std::string ReadText(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) return "";
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool WriteText(const std::wstring& path, const std::string& text) {
  // Written aside and moved into place, so a reader never sees half a file.
  std::wstring tmp = path + L".tmp";
  {
    std::ofstream out(tmp.c_str(), std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
  }
  return MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

std::vector<std::string> ReadLines(const std::wstring& path) {
  std::vector<std::string> out;
  std::istringstream in(ReadText(path));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

WebServiceFake::WebServiceFake(unsigned start_wait_ms) : dir_(MakeWorkFolder("web")) {
  // Wine starts a host program given by its Unix path; its process handle cannot be waited
  // on, so the server reports its port through a file in the shared folder.
  std::wstring command = L"\"" LIVE_TEST_PYTHON L"\" \"" LIVE_TEST_SERVER_SCRIPT L"\" \"" +
                         Widen(dir_.unix_path) + L"\" --lifetime 600";
  std::wstring program = HostPathToWindows(LIVE_TEST_PYTHON);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, FALSE, DETACHED_PROCESS,
                      nullptr, nullptr, &si, &pi)) {
    return;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  const ULONGLONG deadline = GetTickCount64() + start_wait_ms;
  while (GetTickCount64() < deadline) {
    std::istringstream ports(ReadText(dir_.windows + L"port.txt"));
    int port = 0;
    int closed = 0;
    if (ports >> port >> closed) {
      port_ = port;
      closed_port_ = closed;
      return;
    }
    Sleep(50);
  }
  // Given up. A server that starts after this would live out its lifetime holding the test's
  // output open (ctest waits for it); told so, it ends at once.
  WriteText(dir_.windows + L"abandoned", "");
}

WebServiceFake::~WebServiceFake() {
  if (port_ == 0) return;
  // Ends the server now rather than at the end of its lifetime.
  SendQuit(port_);
}

std::string WebServiceFake::Host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string WebServiceFake::Url(const std::string& path_and_query) const {
  return "http://" + Host() + path_and_query;
}

bool WebServiceFake::SetRoutes(const std::string& json) {
  return WriteText(dir_.windows + L"routes.json", json);
}

std::vector<std::string> WebServiceFake::Requests() const {
  return ReadLines(dir_.windows + L"requests.log");
}

std::vector<std::string> WebServiceFake::RequestsTo(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& r : Requests()) {
    if (r.rfind("GET " + prefix, 0) == 0) out.push_back(r);
  }
  return out;
}

bool WebServiceFake::WaitRequests(const std::string& prefix, size_t count,
                                  unsigned timeout_ms) const {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    if (RequestsTo(prefix).size() >= count) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(20);
  }
}

}  // namespace live_test

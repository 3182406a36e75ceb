#include "patch_env.h"

#include <winsock2.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <minizip/zip.h>

#include "child_process.h"
#include "file_util.h"
#include "test_speed.h"

namespace patch_test {

namespace {

std::wstring Widen(const std::string& text) {
  return std::wstring(text.begin(), text.end());  // the build paths are plain ASCII
}

std::atomic<int> g_sequence{0};

// Joins kind, process id, sequence number and tick count, for example server_4120_0_98765, so two
// test processes sharing the work root, or two fixtures in one process, get different folders.
std::string UniqueName(const char* kind) {
  return std::string(kind) + "_" + std::to_string(::GetCurrentProcessId()) + "_" +
         std::to_string(g_sequence.fetch_add(1)) + "_" + std::to_string(::GetTickCount());
}

// A plain GET that needs none of the engine: the server's quit switch.
void SendQuit(int port) {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s != INVALID_SOCKET &&
      ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // Connection: close makes the server end the connection after its answer. The recv loop reads
    // until that close (0) or an error, so the call returns only once the server has handled the
    // quit.
    const char request[] = "GET /_quit HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(s, request, sizeof request - 1, 0);
    char buffer[256];
    while (::recv(s, buffer, sizeof buffer, 0) > 0) {
    }
  }
  if (s != INVALID_SOCKET) ::closesocket(s);
  ::WSACleanup();
}

}  // namespace

// Wine maps the host root to drive Z:, so /w/server_3 becomes Z:\w\server_3\. operator/ relies on
// that trailing backslash.
std::wstring SharedDir::Windows() const {
  return L"Z:" + ToBackslashes(Widen(unix_path)) + L"\\";
}

std::wstring SharedDir::operator/(const std::wstring& relative) const {
  return Windows() + relative;
}

bool WriteFile(const std::wstring& path, const std::string& bytes) {
  CreateDirectories(path, true);
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// An unreadable file gives the sentinel "<missing>", while an existing empty file gives "".
// Callers that split the result into lines drop the sentinel themselves.
std::string ReadFile(const std::wstring& path) {
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return "<missing>";
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  std::fclose(f);
  return out;
}

bool Exists(const std::wstring& path) { return PathExists(path); }

UpdateServer::UpdateServer() {
  dir_.unix_path = std::string(PATCH_TEST_WORK_ROOT) + "/" + UniqueName("server");
  CreateDirectories(dir_.Windows(), false);
  // Wine starts a host program given by its Unix path; its process handle cannot be waited
  // on, so the server reports through files in the shared folder.
  std::wstring command = L"\"" PATCH_TEST_PYTHON L"\" \"" PATCH_TEST_SERVER_SCRIPT L"\" \"" +
                         Widen(dir_.unix_path) + L"\" --lifetime 600";
  const std::wstring program = L"Z:" + ToBackslashes(L"" PATCH_TEST_PYTHON);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!::CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, FALSE, DETACHED_PROCESS,
                        nullptr, nullptr, &si, &pi)) {
    // On a failed start port_ stays 0, so Started() reports false and the destructor sends no
    // quit.
    return;
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  // Starting Python takes machine time: a minute on a host, more where everything runs slower.
  const ULONGLONG deadline = ::GetTickCount64() + kit_test::Scaled(60000);
  while (::GetTickCount64() < deadline) {
    // Polls every 50 ms. A missing file reads as "<missing>", and a file holding only one number
    // also fails the two-integer read, so only a complete port.txt sets the ports.
    std::istringstream ports(ReadFile(dir_ / L"port.txt"));
    int port = 0;
    int closed = 0;
    if (ports >> port >> closed) {
      port_ = port;
      closed_port_ = closed;
      return;
    }
    ::Sleep(50);
  }
  // Given up. A server that starts after this would live out its lifetime holding the test's
  // output open (ctest waits for it); told so, it ends at once.
  WriteFile(dir_ / L"abandoned", "");
}

UpdateServer::~UpdateServer() {
  if (port_) SendQuit(port_);
  DeleteDirectory(dir_.Windows().substr(0, dir_.Windows().size() - 1));
}

std::string UpdateServer::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

bool UpdateServer::Put(const std::string& relative, const std::string& bytes) {
  // For example "p/a.zip" is stored as files\p\a.zip in the server folder and served at /p/a.zip.
  return WriteFile(dir_ / (L"files\\" + ToBackslashes(Widen(relative))), bytes);
}

bool UpdateServer::SetFaults(const std::string& lines) {
  return WriteFile(dir_ / L"faults.txt", lines);
}

std::vector<std::string> UpdateServer::Requests() const {
  std::vector<std::string> out;
  std::istringstream log(ReadFile(dir_ / L"requests.log"));
  std::string line;
  while (std::getline(log, line)) {
    // Skips empty lines and the read sentinel, so a server that has logged nothing yields an empty
    // list.
    if (!line.empty() && line != "<missing>") out.push_back(line);
  }
  return out;
}

std::string MakeZip(const ZipEntries& entries) {
  const std::string unix_path = std::string(PATCH_TEST_WORK_ROOT) + "/" + UniqueName("zip");
  const std::wstring path = L"Z:" + ToBackslashes(Widen(unix_path));
  CreateDirectories(path, true);
  zipFile zip = zipOpen64(("Z:" + unix_path).c_str(), APPEND_STATUS_CREATE);
  if (!zip) return std::string();
  for (const auto& entry : entries) {
    zip_fileinfo info = {};
    zipOpenNewFileInZip64(zip, entry.first.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                          Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0);
    // An entry with empty content is still added: as an empty file, or as a folder when its name
    // ends in "/".
    if (!entry.second.empty()) {
      zipWriteInFileInZip(zip, entry.second.data(), static_cast<unsigned>(entry.second.size()));
    }
    zipCloseFileInZip(zip);
  }
  zipClose(zip, nullptr);
  // The archive on disk lives only long enough to be read back. Tests hold the bytes, not a file.
  std::string bytes = ReadFile(path);
  ::DeleteFileW(path.c_str());
  return bytes;
}

InstallDir::InstallDir() {
  path_ = L"Z:" + ToBackslashes(Widen(std::string(PATCH_TEST_WORK_ROOT) + "/" +
                                      UniqueName("install"))) + L"\\";
  CreateDirectories(path_, false);
}

InstallDir::~InstallDir() { DeleteDirectory(path_.substr(0, path_.size() - 1)); }

std::vector<std::string> DriverRun::With(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
  }
  return out;
}

DriverRun RunDriver(const InstallDir& install, const std::string& base_url,
                    const std::wstring& steps) {
  DriverRun run;
  ::SetEnvironmentVariableW(L"QZ_UPDATE_BASE_URL", Widen(base_url).c_str());
  const std::wstring report = install / L"driver.log";
  ::DeleteFileW(report.c_str());
  kit_test::ChildProcess child;
  // Path() already ends in a backslash. One more is added before the quote, because a backslash
  // right before a quote would escape it. The pair parses as a single backslash ending argv[1]. If
  // the start fails, exit_code stays -1000 and lines stays empty.
  if (!child.Start(L"patch_driver.exe", L"\"" + install.Path() + L"\\\" " + steps)) return run;
  kit_test::ProgramRun program = kit_test::RunClosingMessageBoxes(child, 90000);
  run.exit_code = program.exit_code;
  run.boxes = program.boxes;
  std::istringstream lines(ReadFile(report));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line != "<missing>") run.lines.push_back(line);
  }
  return run;
}

}  // namespace patch_test

// What the patch engine tests stand on: the loopback update server (update_server.py, started
// through Wine as a host program), ZIP archives built on the spot, and the driver program that
// runs engine steps the way the repair worker does, answering its message boxes.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "app_dialogs.h"

namespace patch_test {

// A folder of the host's file system seen from both sides: Windows() for the test,
// Unix() for the server.
struct SharedDir {
  std::string unix_path;
  std::wstring Windows() const;
  std::wstring operator/(const std::wstring& relative) const;
};

class UpdateServer {
 public:
  UpdateServer();
  ~UpdateServer();  // asks the server to quit
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  bool Started() const { return port_ != 0; }
  // "http://127.0.0.1:<port>/"
  std::string BaseUrl() const;
  // A loopback port nothing listens on.
  int ClosedPort() const { return closed_port_; }
  // Serves bytes at "/<relative>".
  bool Put(const std::string& relative, const std::string& bytes);
  // Lines "<path> <fault> [argument]", read by the server on every request.
  bool SetFaults(const std::string& lines);
  // "METHOD PATH STATUS" per request so far, in order.
  std::vector<std::string> Requests() const;

 private:
  SharedDir dir_;
  int port_ = 0;
  int closed_port_ = 0;
};

using ZipEntries = std::vector<std::pair<std::string, std::string>>;  // name, content
// A ZIP archive of those entries, in that order; names ending in "/" are folder entries.
std::string MakeZip(const ZipEntries& entries);

bool WriteFile(const std::wstring& path, const std::string& bytes);
std::string ReadFile(const std::wstring& path);  // "<missing>" when it cannot be read
bool Exists(const std::wstring& path);

// A fresh install folder below the build tree, removed on destruction. Ends in a backslash.
class InstallDir {
 public:
  InstallDir();
  ~InstallDir();
  InstallDir(const InstallDir&) = delete;
  InstallDir& operator=(const InstallDir&) = delete;
  const std::wstring& Path() const { return path_; }
  std::wstring operator/(const std::wstring& relative) const { return path_ + relative; }

 private:
  std::wstring path_;
};

struct DriverRun {
  int exit_code = -1000;
  std::vector<kit_test::MessageBoxSeen> boxes;
  std::vector<std::string> lines;  // the driver's report, one line per result or message
  // The lines that start with prefix, in order.
  std::vector<std::string> With(const std::string& prefix) const;
};

// Runs patch_driver.exe on the install folder with the steps, the engine pointed at base_url.
DriverRun RunDriver(const InstallDir& install, const std::string& base_url,
                    const std::wstring& steps);

}  // namespace patch_test

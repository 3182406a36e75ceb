#include "app_install.h"

#include <atomic>
#include <stdexcept>
#include <fstream>
#include <sstream>

#include "child_process.h"
#include "file_util.h"
#include "process_util.h"
#include "text_util.h"

namespace kit_test {

namespace {

// Counts the installations this process made, so several in one test get different roots.
std::atomic<int> g_counter{0};

std::wstring Slashes(std::wstring path) {
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

void CopyOrFail(const std::wstring& from, const std::wstring& to) {
  CreateDirectories(to, true);
  if (!::CopyFileW(from.c_str(), to.c_str(), FALSE)) {
    throw std::runtime_error("cannot copy a test program");
  }
}

// Each program found is terminated and waited on for up to 5 s; one that cannot be opened is
// skipped.
void KillUnder(const std::wstring& folder) {
  std::vector<DWORD> ids;
  FindProcessesUnderDirectory(folder, ids, std::wstring());
  for (DWORD id : ids) {
    HANDLE h = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (!h) continue;
    ::TerminateProcess(h, 99);
    ::WaitForSingleObject(h, 5000);
    ::CloseHandle(h);
  }
}

}  // namespace

std::wstring BesideTest(const wchar_t* name) { return ExeDir() + name; }

SampleInstall::SampleInstall(bool with_programs) {
  wchar_t temp[MAX_PATH] = {};
  // A disk-full test puts its installations on the small file system it has mounted.
  const DWORD small = ::GetEnvironmentVariableW(L"QZ_SMALL_DISK", temp, MAX_PATH);
  // The variable is used only when set and shorter than MAX_PATH; a too-small buffer makes
  // GetEnvironmentVariableW return the size it needs instead.
  if (small == 0 || small >= MAX_PATH) ::GetTempPathW(MAX_PATH, temp);
  // For process 4120 and its third installation the root is "<temp>qzl4120_2\".
  root_ = std::wstring(temp) + L"qzl" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
          std::to_wstring(g_counter++) + L"\\";
  dir_ = root_ + L"qz app\\";
  CreateDirectories(dir_, false);
  if (!with_programs) return;
  // The decoy: the game program at "<root>\qz.exe", whose log in the root is what DecoyRan looks
  // for.
  CopyGameTo(L"qz.exe");
  CopyOrFail(BesideTest(L"qzLauncher.exe"), dir_ + L"qzLauncher.exe");
  CopyGameTo(L"qz app\\qzmain.exe");
  Write(L"D3DCompiler_43.dll", "d3dcompiler");
  Write(L"dbghelp.dll", "dbghelp");
  Write(L"version.ini", "1.0.0\n");
  CreateDirectories(dir_ + L"HashRes", false);
}

SampleInstall::~SampleInstall() {
  KillUnder(root_);
  // The trailing backslash is dropped from the root before it is deleted.
  DeleteDirectory(root_.substr(0, root_.size() - 1));
}

void SampleInstall::Write(const std::wstring& relative, const std::string& content) const {
  const std::wstring path = Slashes(dir_ + relative);
  CreateDirectories(path, true);
  // trunc makes each Write replace the whole file.
  std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
  out << content;
}

std::string SampleInstall::Read(const std::wstring& relative) const {
  std::ifstream in(Slashes(dir_ + relative).c_str(), std::ios::binary);
  std::ostringstream text;
  // A missing file leaves the input unopened, nothing is copied and the result is empty.
  text << in.rdbuf();
  return text.str();
}

bool SampleInstall::Exists(const std::wstring& relative) const {
  return PathExists(Slashes(dir_ + relative));
}

void SampleInstall::Remove(const std::wstring& relative) const {
  ::DeleteFileW(Slashes(dir_ + relative).c_str());
}

void SampleInstall::CopyGameTo(const std::wstring& path_under_root) const {
  CopyOrFail(BesideTest(L"qzmain.exe"), root_ + Slashes(path_under_root));
}

std::vector<GameStart> SampleInstall::GameStarts(const std::wstring& folder) {
  std::vector<GameStart> starts;
  std::ifstream in((folder + L"qzmain.log").c_str(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    // Each kept line is "<pid> <command line>", the command line in UTF-8; lines without a space
    // are skipped.
    if (space == std::string::npos) continue;
    GameStart start;
    start.pid = static_cast<DWORD>(std::stoul(line.substr(0, space)));
    Utf8ToWide(line.substr(space + 1), start.command_line);
    starts.push_back(start);
  }
  return starts;
}

bool SampleInstall::WaitForGameStarts(const std::wstring& folder, size_t count) {
  // 600 rounds of 50 ms: about 30 seconds.
  for (int i = 0; i < 600; ++i) {
    if (GameStarts(folder).size() >= count) return true;
    ::Sleep(50);
  }
  return false;
}

bool SampleInstall::AnythingRunning() const {
  std::vector<DWORD> ids;
  return FindProcessesUnderDirectory(dir_, ids, std::wstring());
}

bool SampleInstall::DecoyRan() const { return PathExists(root_ + L"qzmain.log"); }

void SubVersionInstalled(const SampleInstall& install) {
  install.Write(L"version.ini", "1.0.1\n");
  install.Write(L"a.txt", "sub1 a");
  install.Write(L"b.txt", "base b");
  install.Write(L"c.txt", "sub1 c");
  install.Write(L"Backup/a.txt", "base a");
  install.Write(L"Backup/c.txt", "base c");
  // Each list line names a file and its size in bytes: "base a" and "base c" are 6 bytes each.
  install.Write(L"Backup/checkinfo.lst", "a.txt 6\r\nc.txt 6\r\n");
  install.Write(L"Backup/backupinfo.ini", "1.0.1\r\n");
}

}  // namespace kit_test

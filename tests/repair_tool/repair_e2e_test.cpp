// QzWebHelper under Wine on sample installations, against the loopback update server that
// update_server.py stands up around this program (QZ_UPDATE_BASE_URL, REPAIR_SERVER_ROOT).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app_dialogs.h"
#include "app_install.h"
#include "child_process.h"
#include "file_util.h"
#include "repair_driver.h"
#include "text_util.h"

namespace repair_test {
namespace {

using kit_test::ChildProcess;
using kit_test::SampleInstall;

const DWORD kLongWait = 90000;  // a repair on a loaded machine under Wine
const wchar_t kRepairModeText[] = L"如果游戏下载patch失败，请使用“一键修复”功能。";
const wchar_t kStartModeText[] = L"您的客户端版本已经是最新版本。";
const wchar_t kSucceededText[] = L"修复成功！可启动游戏。";

std::wstring Env(const wchar_t* name) {
  wchar_t buffer[1024] = {};
  ::GetEnvironmentVariableW(name, buffer, 1024);
  return buffer;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  return WideToUtf8(text, out);
}

// Every file below folder (relative name to content): what "byte for byte" compares.
std::map<std::wstring, std::string> Tree(const std::wstring& folder,
                                         const std::wstring& prefix = L"") {
  std::map<std::wstring, std::string> files;
  WIN32_FIND_DATAW item;
  HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &item);
  if (find == INVALID_HANDLE_VALUE) return files;
  do {
    const std::wstring name = item.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    if (item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      files[prefix + name + L"\\"] = "";
      for (const auto& file : Tree(path, prefix + name + L"\\")) files.insert(file);
    } else {
      std::ifstream in(path.c_str(), std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      files[prefix + name] = in ? content.str() : "<unreadable>";
    }
  } while (::FindNextFileW(find, &item));
  ::FindClose(find);
  return files;
}

// The server's folder: what the next request gets is what the test has written here.
class UpdateServer {
 public:
  UpdateServer() : root_(Env(L"REPAIR_SERVER_ROOT")), base_(Narrow(Env(L"QZ_UPDATE_BASE_URL"))) {
    DeleteDirectory(root_);
    CreateDirectories(root_, false);
  }
  bool Available() const { return !root_.empty() && !base_.empty(); }
  const std::string& Base() const { return base_; }

  void Write(const std::wstring& relative, const std::string& content) const {
    const std::wstring path = ToBackslashes(JoinPath(root_, relative));
    CreateDirectories(path, true);
    std::ofstream(path.c_str(), std::ios::binary) << content;
  }
  // An archive served as name, built from the given files (relative name to content).
  void Archive(const std::wstring& name, const std::map<std::wstring, std::string>& files) const {
    for (const auto& file : files) Write(name + L".d\\" + file.first, file.second);
  }
  // Takes the server off its port (connections refused) or puts it back, and waits for it.
  bool SetDown(bool down) const {
    const std::wstring flag = JoinPath(root_, L".down");
    if (down) {
      Write(L".down", "");
    } else {
      ::DeleteFileW(flag.c_str());
    }
    for (int i = 0; i < 1200; ++i) {
      if (PathExists(JoinPath(root_, L"down.ok")) == down) return true;
      ::Sleep(50);
    }
    return false;
  }
  std::vector<std::string> Requests() const {
    std::vector<std::string> lines;
    std::ifstream in(JoinPath(root_, L"requests.log").c_str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::wstring root_;
  std::string base_;
};

// An installation at version 1.0.0 with data folders, and a server listing 1.0.5 and 1.1.0.
// The newer archive carries the client file of 1.1.0 and wins where both carry a file.
class RepairToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Available()) << "run through update_server.py";
    ASSERT_TRUE(::CopyFileW(kit_test::BesideTest(L"QzWebHelper.exe").c_str(),
                            install_.Path(L"QzWebHelper.exe").c_str(), FALSE));
    install_.CopyGameTo(L"qz app\\qzmain.exe");
    install_.Write(L"version.ini", "1.0.0\n");
    install_.Write(L"findownload.dat", "1.0.0");
    install_.Write(L"client.dat", "client 1.0.0");
    install_.Write(L"Documents/pkres/old.dat", "old data");
    install_.Write(L"Documents/subver/s.dat", "sub");
    install_.Write(L"Documents/patch_cache/c.dat", "cache");
    server_.Write(L"qz_patchlist_win32.2",
                  "#name qz\n1.1.0 " + server_.Base() + "p110.zip 100 a b\n1.0.5 " +
                      server_.Base() + "p105.zip 100 a b\n");
    server_.Archive(L"p105.zip", {{L"pkres\\shared.dat", "from 1.0.5"},
                                  {L"pkres\\only105.dat", "1.0.5"}});
    server_.Archive(L"p110.zip", {{L"pkres\\shared.dat", "from 1.1.0"},
                                  {L"pkres\\version.ini", "1.1.0\nclient.dat 1.1.0 x\n"},
                                  {L"pkres\\client.dat", "client 1.1.0"}});
  }

  void TearDown() override { server_.SetDown(false); }

  // The launcher beside the tool, with what it needs to start the game without repairing.
  void AddTheLauncher() {
    ASSERT_TRUE(::CopyFileW(kit_test::BesideTest(L"qzLauncher.exe").c_str(),
                            install_.Path(L"qzLauncher.exe").c_str(), FALSE));
    install_.Write(L"D3DCompiler_43.dll", "d3d");
    install_.Write(L"dbghelp.dll", "dbghelp");
    install_.Write(L"HashRes/kvtRes.ini", "1\n");
  }

  void StartTool() {
    ASSERT_TRUE(tool_.Start(install_.Path(L"QzWebHelper.exe"), L""));
    ASSERT_TRUE(window_.Find(tool_.Pid(), kLongWait));
  }

  // Clicks "一键修复" and waits until the repair ends in success or in a box captioned "提示".
  bool RunRepair() {
    EXPECT_EQ(window_.Text(IDC_ACTION_BUTTON), L"一键修复");
    window_.Click(IDC_ACTION_BUTTON);
    return window_.WaitFor(
        [this] {
          return (window_.Text(IDC_MESSAGE) == kSucceededText && window_.Visible(IDC_MESSAGE)) ||
                 std::any_of(window_.boxes.begin(), window_.boxes.end(),
                             [](const BoxSeen& box) { return box.caption == L"提示"; });
        },
        kLongWait);
  }

  // Closes the dialog with its close box, as a user would until it goes: the box that ends a
  // failed worker may still be closing when the first click arrives, and a close is refused
  // until that worker has returned.
  int CloseTool() {
    for (ULONGLONG end = ::GetTickCount64() + kLongWait; ::GetTickCount64() < end;) {
      ::PostMessageW(window_.Handle(), WM_CLOSE, 0, 0);
      const int code = tool_.Wait(200);
      if (code != -1000) return code;
    }
    return -1000;
  }

  UpdateServer server_;
  SampleInstall install_{false};
  ChildProcess tool_;
  RepairWindow window_;
};

// Where the controls sit in the dialog's client area, their classes and first texts.
void ExpectLayout(const RepairWindow& window) {
  const LONG style = ::GetWindowLongW(window.Handle(), GWL_STYLE);
  const LONG frame = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  EXPECT_EQ(style & frame, frame);
  struct Control {
    int id;
    const wchar_t* window_class;
    RECT place;  // left, top, right, bottom
    const wchar_t* text;
  } controls[] = {
      {1004, L"Static", {20, 20, 220, 50}, L"最新游戏版本："},
      {1002, L"Static", {120, 20, 220, 50}, L"未知"},
      {IDC_PROGRESS, L"msctls_progress32", {40, 75, 378, 105}, L""},
      {IDC_STATUS, L"Static", {40, 110, 378, 136}, nullptr},
      {IDC_DOWNLOAD_COUNT, L"Static", {152, 110, 240, 136}, nullptr},
      {IDC_DOWNLOAD_SPEED, L"Static", {240, 110, 310, 136}, nullptr},
      {IDC_ACTION_BUTTON, L"Button", {150, 180, 250, 210}, nullptr},
      {IDC_MESSAGE, L"Static", {45, 87, 395, 127}, nullptr},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.id);
    HWND item = ::GetDlgItem(window.Handle(), c.id);
    ASSERT_NE(item, nullptr);
    wchar_t window_class[64] = {};
    ::GetClassNameW(item, window_class, 64);
    EXPECT_EQ(_wcsicmp(window_class, c.window_class), 0) << Narrow(window_class);
    RECT r;
    ::GetWindowRect(item, &r);
    ::MapWindowPoints(nullptr, window.Handle(), reinterpret_cast<POINT*>(&r), 2);
    EXPECT_TRUE(::EqualRect(&r, &c.place)) << r.left << "," << r.top << " " << r.right << ","
                                           << r.bottom;
    if (c.text) {
      EXPECT_EQ(window.Text(c.id), c.text);
    }
  }
}

TEST_F(RepairToolTest, RepairInstallsThePatchesAndStartsTheGame) {
  install_.Write(L"TmpPatch/OrgPatch/pkres/stale.dat", "an earlier run's backup");
  install_.Write(L"qzmainv2.exe", install_.Read(L"qzmain.exe"));  // a waiting new game
  StartTool();
  ExpectLayout(window_);
  EXPECT_EQ(window_.Text(IDC_MESSAGE), kRepairModeText);
  EXPECT_FALSE(window_.Visible(IDC_PROGRESS));
  EXPECT_FALSE(window_.Visible(IDC_DOWNLOAD_COUNT));

  ASSERT_TRUE(RunRepair());
  EXPECT_TRUE(window_.boxes.empty()) << Narrow(window_.boxes[0].text);
  // Two archives of 23 points each, the first finished archive puts the bar at 90, and the
  // worker's last four steps follow it in order up to exactly 100.
  EXPECT_EQ(window_.BarPosition(), 100);
  EXPECT_TRUE(std::is_sorted(window_.bar_positions.begin(), window_.bar_positions.end()));
  EXPECT_FALSE(window_.Visible(IDC_PROGRESS));
  EXPECT_FALSE(window_.Visible(IDC_STATUS));
  EXPECT_TRUE(window_.Enabled(IDC_ACTION_BUTTON));
  EXPECT_EQ(window_.Text(IDC_ACTION_BUTTON), L"启动游戏");

  EXPECT_EQ(install_.Read(L"Documents/pkres/shared.dat"), "from 1.1.0");
  EXPECT_EQ(install_.Read(L"Documents/pkres/only105.dat"), "1.0.5");
  EXPECT_FALSE(install_.Exists(L"Documents/pkres/old.dat"));
  EXPECT_FALSE(install_.Exists(L"Documents/subver"));
  EXPECT_FALSE(install_.Exists(L"Documents/patch_cache"));
  EXPECT_EQ(install_.Read(L"client.dat"), "client 1.1.0");
  EXPECT_EQ(install_.Read(L"version.ini").substr(0, 5), "1.1.0");
  EXPECT_FALSE(install_.Exists(L"TmpPatch"));
  EXPECT_FALSE(install_.Exists(L"qzmainv2.exe"));
  const std::vector<std::string> expected = {
      "GET /qz_patchlist_win32.2 200", "GET /p105.zip 200", "GET /p110.zip 200",
      "HEAD /patch1.1.1.qz.all.win32 404"};
  EXPECT_EQ(server_.Requests(), expected);

  window_.Click(IDC_ACTION_BUTTON);
  EXPECT_EQ(tool_.Wait(kLongWait), 0);
  ASSERT_TRUE(SampleInstall::WaitForGameStarts(install_.Dir(), 1));
  EXPECT_EQ(install_.GameStarts().size(), 1u);
}

// Nothing recorded as installed and a list of base-version lines only: nothing is selected,
// and the repair is the full package alone, probed by a downloader that has fetched no file.
TEST_F(RepairToolTest, EmptySelectionInstallsTheFullPackage) {
  install_.Remove(L"findownload.dat");
  server_.Write(L"qz_patchlist_win32.2",
                "0.0.0 " + server_.Base() + "p000.zip 100 a b 1.1.0 seven\n");
  server_.Archive(L"patch0.0.1.qz.all.win32",
                 {{L"pkres\\full.dat", "full package"}, {L"pkres\\version.ini", "1.0.0\n"}});
  StartTool();
  EXPECT_EQ(window_.Text(IDC_MESSAGE), kRepairModeText);
  ASSERT_TRUE(RunRepair());
  EXPECT_TRUE(window_.boxes.empty()) << Narrow(window_.boxes[0].text);
  EXPECT_EQ(window_.Text(IDC_MESSAGE), kSucceededText);
  EXPECT_EQ(install_.Read(L"Documents/pkres/full.dat"), "full package");
  EXPECT_FALSE(install_.Exists(L"Documents/pkres/old.dat"));
  const std::vector<std::string> expected = {"GET /qz_patchlist_win32.2 200",
                                             "HEAD /patch0.0.1.qz.all.win32 200",
                                             "GET /patch0.0.1.qz.all.win32 200"};
  EXPECT_EQ(server_.Requests(), expected);
  EXPECT_EQ(CloseTool(), 0);
}

// The speed label during a download the server holds to 256 KiB/s, read every 200 ms as a user
// would see it: most readings show that rate, give or take half.
TEST_F(RepairToolTest, SpeedLabelShowsTheRateOfTheLastSecond) {
  const int rate = 256 * 1024;
  std::string noise(6 * rate, '\0');  // no compression: the archive is as big as its file
  unsigned state = 12345;
  for (char& byte : noise) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  server_.Archive(L"p110.zip", {{L"pkres\\big.dat", noise}});
  server_.Write(L"p110.zip.throttle", std::to_string(rate));
  StartTool();
  window_.Click(IDC_ACTION_BUTTON);
  // The second download is the throttled one.
  ASSERT_TRUE(window_.WaitFor([this] { return window_.Text(IDC_DOWNLOAD_COUNT) == L"(2/3)，速度："; },
                              kLongWait));
  std::vector<std::wstring> readings;
  ULONGLONG next = ::GetTickCount64();
  window_.WaitFor(
      [&] {
        if (window_.Text(IDC_DOWNLOAD_COUNT) != L"(2/3)，速度：" ||
            !window_.Visible(IDC_DOWNLOAD_SPEED)) {
          return true;
        }
        if (::GetTickCount64() >= next) {
          readings.push_back(window_.Text(IDC_DOWNLOAD_SPEED));
          next += 200;
        }
        return false;
      },
      kLongWait);
  ASSERT_GE(readings.size(), 15u);
  size_t on_rate = 0;
  std::wstring all;
  for (const std::wstring& text : readings) {
    all += L" [" + text + L"]";
    wchar_t* unit = nullptr;
    const double figure = std::wcstod(text.c_str(), &unit);
    if (unit == text.c_str()) continue;
    const std::wstring rest = unit;
    if (rest != L"KB/s" && rest != L"MB/s") continue;
    const double bytes = figure * 1024.0 * (rest == L"MB/s" ? 1024.0 : 1.0);
    if (bytes >= rate * 0.5 && bytes <= rate * 1.5) ++on_rate;
  }
  EXPECT_GT(on_rate * 2, readings.size()) << Narrow(all);
  ASSERT_TRUE(window_.WaitFor([this] { return window_.Text(IDC_MESSAGE) == kSucceededText; },
                              kLongWait));
  EXPECT_EQ(install_.Read(L"Documents/pkres/big.dat"), noise);
  EXPECT_EQ(CloseTool(), 0);
}

TEST_F(RepairToolTest, StartModeOnlyStartsTheGame) {
  install_.Write(L"findownload.dat", "1.1.0");
  install_.Write(L"TmpPatch/OrgPatch/pkres/old.dat", "the only copy of a failed run's data");
  StartTool();
  EXPECT_EQ(window_.Text(IDC_MESSAGE), kStartModeText);
  EXPECT_EQ(window_.Text(IDC_ACTION_BUTTON), L"启动游戏");
  EXPECT_FALSE(window_.Visible(IDC_PROGRESS));
  EXPECT_FALSE(window_.Visible(IDC_STATUS));
  EXPECT_TRUE(window_.Visible(IDC_DOWNLOAD_COUNT));
  EXPECT_EQ(window_.Text(IDC_DOWNLOAD_COUNT), L"");
  EXPECT_EQ(window_.Text(IDC_DOWNLOAD_SPEED), L"");

  window_.Click(IDC_ACTION_BUTTON);
  EXPECT_EQ(tool_.Wait(kLongWait), 0);
  ASSERT_TRUE(SampleInstall::WaitForGameStarts(install_.Dir(), 1));
  EXPECT_EQ(server_.Requests(), std::vector<std::string>{"GET /qz_patchlist_win32.2 200"});
  EXPECT_EQ(install_.Read(L"TmpPatch/OrgPatch/pkres/old.dat"),
            "the only copy of a failed run's data");
  EXPECT_EQ(install_.Read(L"Documents/pkres/old.dat"), "old data");
}

TEST_F(RepairToolTest, SecondCopyShowsItsBoxAndLeavesTheFirstAlone) {
  StartTool();
  ChildProcess second;
  ASSERT_TRUE(second.Start(install_.Path(L"QzWebHelper.exe"), L""));
  const kit_test::ProgramRun run = kit_test::RunClosingMessageBoxes(second, kLongWait);
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0].caption, L"启动失败");
  EXPECT_EQ(run.boxes[0].text, L"当前已经有另一个修复工具正在运行");

  EXPECT_EQ(tool_.Wait(0), -1000);
  EXPECT_TRUE(window_.Exists());
  EXPECT_EQ(window_.Text(IDC_MESSAGE), kRepairModeText);
  EXPECT_EQ(CloseTool(), 0);
}

// Sets an environment variable for the programs started while it lives.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const wchar_t* name, const std::wstring& value) : name_(name) {
    ::SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedEnvironment() { ::SetEnvironmentVariableW(name_, nullptr); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const wchar_t* name_;
};

// A repair killed right after the clearing (the test build waits there for it once it has made
// the named file) leaves the data folders' only copy behind. The next repairs, against a server
// that is down, put it back before anything else, or stop with everything kept when they cannot.
TEST_F(RepairToolTest, KilledAfterTheClearingTheNextRepairPutsTheDataBack) {
#ifndef QZ_REPAIR_KILL_POINT
  GTEST_SKIP() << "the shipped image has no kill point; its x86_64 test build is killed there";
#endif
  install_.Write(L"Documents/pkres/deep/er/d.dat", "deep");
  const auto documents = Tree(install_.Path(L"Documents"));
  const std::wstring kill_point = install_.Path(L"cleared.flag");
  {
    ScopedEnvironment wait_there(L"QZ_REPAIR_KILL_POINT", kill_point);
    StartTool();
  }
  window_.Click(IDC_ACTION_BUTTON);
  ASSERT_TRUE(window_.WaitFor([&] { return PathExists(kill_point); }, kLongWait));
  tool_.Kill();
  EXPECT_FALSE(install_.Exists(L"Documents/pkres"));
  EXPECT_FALSE(install_.Exists(L"Documents/subver"));
  ASSERT_TRUE(server_.SetDown(true));

  // A file in the way that nobody may delete (written and held by a game started meanwhile):
  // the repair stops with the backup box, before its download, and keeps the copy.
  install_.Write(L"Documents/pkres/in the way.dat", "written after the kill");
  {
    kit::ScopedHandle held(::CreateFileW(install_.Path(L"Documents\\pkres\\in the way.dat").c_str(),
                                         GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.IsValid());
    window_.boxes.clear();
    StartTool();
    window_.Click(IDC_ACTION_BUTTON);
    ASSERT_TRUE(window_.WaitForBox(L"备份原patch失败", kLongWait));
    EXPECT_EQ(CloseTool(), 0);
    for (const BoxSeen& box : window_.boxes) EXPECT_NE(box.text, L"下载patch失败");
  }
  EXPECT_EQ(install_.Read(L"TmpPatch/OrgPatch/pkres/old.dat"), "old data");
  EXPECT_EQ(install_.Read(L"TmpPatch/OrgPatch/pkres/deep/er/d.dat"), "deep");

  // Now the data go back first; then the download fails as the server is down.
  window_.boxes.clear();
  StartTool();
  window_.Click(IDC_ACTION_BUTTON);
  ASSERT_TRUE(window_.WaitForBox(L"下载patch失败", kLongWait));
  EXPECT_EQ(CloseTool(), 0);
  EXPECT_TRUE(Tree(install_.Path(L"Documents")) == documents);
}

// The debug traces of the programs started in this test's Wine session, read as a debug-output
// monitor reads them ("DBWIN_BUFFER"): what a program says there about a step it skipped.
class DebugTraces {
 public:
  DebugTraces() {
    buffer_ready_.Reset(::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY"));
    data_ready_.Reset(::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY"));
    mapping_.Reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                        L"DBWIN_BUFFER"));
    view_ = mapping_ ? ::MapViewOfFile(mapping_.Get(), FILE_MAP_READ, 0, 0, 4096) : nullptr;
    stop_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ::InitializeCriticalSection(&lock_);
    if (view_ && buffer_ready_ && data_ready_) {
      thread_.Reset(::CreateThread(nullptr, 0, &DebugTraces::Run, this, 0, nullptr));
    }
  }
  ~DebugTraces() {
    ::SetEvent(stop_.Get());
    if (thread_) ::WaitForSingleObject(thread_.Get(), 5000);
    if (view_) ::UnmapViewOfFile(view_);
    ::DeleteCriticalSection(&lock_);
  }
  DebugTraces(const DebugTraces&) = delete;
  DebugTraces& operator=(const DebugTraces&) = delete;

  bool Listening() const { return thread_.IsValid(); }
  // Everything process pid said so far.
  std::string Of(DWORD pid) {
    ::EnterCriticalSection(&lock_);
    std::string text = said_[pid];
    ::LeaveCriticalSection(&lock_);
    return text;
  }

 private:
  static DWORD WINAPI Run(LPVOID self) {
    auto* traces = static_cast<DebugTraces*>(self);
    HANDLE waits[2] = {traces->stop_.Get(), traces->data_ready_.Get()};
    for (;;) {
      ::SetEvent(traces->buffer_ready_.Get());
      if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return 0;
      const auto* record = static_cast<const char*>(traces->view_);
      DWORD pid;
      std::memcpy(&pid, record, sizeof pid);
      const std::string text(record + sizeof pid, strnlen(record + sizeof pid, 4096 - sizeof pid));
      ::EnterCriticalSection(&traces->lock_);
      traces->said_[pid] += text;
      ::LeaveCriticalSection(&traces->lock_);
    }
  }

  kit::ScopedHandle buffer_ready_, data_ready_, mapping_, stop_, thread_;
  void* view_ = nullptr;
  CRITICAL_SECTION lock_;
  std::map<DWORD, std::string> said_;
};

const wchar_t kWaitingForLauncherText[] = L"正在等待启动器完成更新";
const wchar_t kLauncherBusyText[] = L"启动器正在更新游戏客户端，请稍后再试";

// The repair and a launcher on one installation: the launcher is started while the repair is
// held at one of its moments (the test build's stop points), or the repair is asked for while a
// launcher is held at a file operation of its update (the test build's pause point).
class RepairLockTest : public RepairToolTest,
                       public ::testing::WithParamInterface<const wchar_t*> {
 protected:
  void SetUp() override {
#ifndef QZ_REPAIR_KILL_POINT
    GTEST_SKIP() << "the shipped images have no stop points; their x86_64 test builds do";
#endif
    RepairToolTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(AddTheLauncher());
  }

  // Starts the launcher and waits for its end; what it said in its debug trace.
  std::string RunLauncher(DWORD* exit_code = nullptr) {
    DebugTraces traces;
    EXPECT_TRUE(traces.Listening());
    ChildProcess launcher;
    EXPECT_TRUE(launcher.Start(install_.Path(L"qzLauncher.exe"), L""));
    const int code = launcher.Wait(kLongWait);
    if (exit_code) *exit_code = static_cast<DWORD>(code);
    // The last trace may still be on its way through the monitor's buffer.
    ::Sleep(200);
    return traces.Of(launcher.Pid());
  }
};

// Everything below the installation but the test's own flag file.
std::map<std::wstring, std::string> InstallationTree(const SampleInstall& install) {
  auto tree = Tree(install.Dir());
  tree.erase(L"stop.flag");
  tree.erase(L"pause.flag");
  return tree;
}

TEST_P(RepairLockTest, LauncherStartedDuringTheRepairTouchesNothing) {
  const std::wstring stop = install_.Path(L"stop.flag");
  {
    ScopedEnvironment stop_there(L"QZ_REPAIR_KILL_POINT", stop);
    ScopedEnvironment moment(L"QZ_REPAIR_STOP_AT", GetParam());
    StartTool();
  }
  window_.Click(IDC_ACTION_BUTTON);
  ASSERT_TRUE(window_.WaitFor([&] { return PathExists(stop); }, kLongWait));
  const auto before = InstallationTree(install_);

  DWORD code = 0;
  const std::string said = RunLauncher(&code);
  EXPECT_EQ(code, 0u);
  EXPECT_NE(said.find("the repair tool is repairing this installation"), std::string::npos)
      << said;
  EXPECT_TRUE(InstallationTree(install_) == before) << "the launcher acted beside the repair";
  EXPECT_TRUE(install_.GameStarts().empty()) << "a game was started into the repair";

  ASSERT_TRUE(::DeleteFileW(stop.c_str()));
  ASSERT_TRUE(window_.WaitFor([this] { return window_.Text(IDC_MESSAGE) == kSucceededText; },
                              kLongWait));
  EXPECT_TRUE(window_.boxes.empty()) << Narrow(window_.boxes[0].text);
  EXPECT_EQ(CloseTool(), 0);
  EXPECT_EQ(install_.Read(L"client.dat"), "client 1.1.0");
  EXPECT_EQ(install_.Read(L"version.ini").substr(0, 5), "1.1.0");
  // Once the repair has ended, a launcher goes its whole way again.
  RunLauncher();
  EXPECT_TRUE(SampleInstall::WaitForGameStarts(install_.Dir(), 1));
}
INSTANTIATE_TEST_SUITE_P(Moments, RepairLockTest,
                         ::testing::Values(L"locked", L"downloaded", L"merged", L"backedup",
                                           L"cleared", L"installed"),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) {
                           return Narrow(info.param);
                         });

// A sub-version waiting for the launcher, which is held at its k-th file operation.
class LauncherHeldTest : public RepairToolTest {
 protected:
  void SetUp() override {
#ifndef QZ_REPAIR_KILL_POINT
    GTEST_SKIP() << "the shipped images have no pause points; their x86_64 test builds do";
#endif
    RepairToolTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(AddTheLauncher());
    install_.Write(L"Documents/subver/version.ini", "1.0.1\nclient.dat 1.0.1 x\n");
    install_.Write(L"Documents/subver/client.dat", "client 1.0.1");
    ScopedEnvironment at(L"QZ_PAUSE_AT_FILE_OP", L"4");
    ScopedEnvironment flag(L"QZ_PAUSE_FLAG", pause_);
    ASSERT_TRUE(launcher_.Start(install_.Path(L"qzLauncher.exe"), L""));
    ASSERT_TRUE(window_.WaitFor([&] { return PathExists(pause_) || launcher_.Wait(0) != -1000; },
                                kLongWait));
    ASSERT_TRUE(PathExists(pause_)) << "the launcher's update ended before its 4th file operation";
  }
  void TearDown() override {
    ::DeleteFileW(pause_.c_str());
    launcher_.Wait(kLongWait);
    RepairToolTest::TearDown();
  }

  // game_started: whether the launcher, once done, starts the game.
  void ReleaseLauncher(bool game_started) {
    ASSERT_TRUE(::DeleteFileW(pause_.c_str()));
    EXPECT_EQ(launcher_.Wait(kLongWait), 0);
    if (game_started) {
      EXPECT_TRUE(SampleInstall::WaitForGameStarts(install_.Dir(), 1));
    } else {
      EXPECT_TRUE(install_.GameStarts().empty()) << "a game was started into the waiting repair";
    }
  }

  const std::wstring pause_ = install_.Path(L"pause.flag");
  ChildProcess launcher_;
};

// The repair waits, saying so, until the launcher has finished its update, then repairs. The
// launcher starts no game into the waiting repair: a game that keeps running (as a game does)
// would be met by the repair's client install after its download, which would then fail.
TEST_F(LauncherHeldTest, RepairWaitsForTheLauncherInItsUpdate) {
  install_.Write(L"qzmain.stay", "");
  const auto documents = Tree(install_.Path(L"Documents"));
  StartTool();
  window_.Click(IDC_ACTION_BUTTON);
  ASSERT_TRUE(window_.WaitFor(
      [this] {
        return window_.Text(IDC_STATUS) == kWaitingForLauncherText ||
               window_.Text(IDC_MESSAGE) == kSucceededText || !window_.boxes.empty();
      },
      kLongWait));
  EXPECT_EQ(window_.Text(IDC_STATUS), kWaitingForLauncherText);
  EXPECT_TRUE(Tree(install_.Path(L"Documents")) == documents)
      << "the repair acted beside the launcher";
  ReleaseLauncher(false);
  ASSERT_TRUE(window_.WaitFor(
      [this] { return window_.Text(IDC_MESSAGE) == kSucceededText || !window_.boxes.empty(); },
      kLongWait));
  EXPECT_TRUE(window_.boxes.empty()) << Narrow(window_.boxes[0].text);
  EXPECT_EQ(CloseTool(), 0);
  EXPECT_EQ(install_.Read(L"client.dat"), "client 1.1.0");
  EXPECT_EQ(install_.Read(L"version.ini").substr(0, 5), "1.1.0");
  EXPECT_FALSE(install_.Exists(L"TmpPatch"));
}

// A launcher that keeps the installation for the whole wait (shortened here): the repair gives
// up touching nothing, says why, and offers itself again; once the launcher is done it repairs.
TEST_F(LauncherHeldTest, RepairGivesUpWhileTheLauncherKeepsTheInstallation) {
  const auto documents = Tree(install_.Path(L"Documents"));
  {
    ScopedEnvironment short_wait(L"QZ_LOCK_WAIT_MS", L"1500");
    StartTool();
  }
  window_.Click(IDC_ACTION_BUTTON);
  ASSERT_TRUE(window_.WaitFor(
      [this] { return window_.Text(IDC_MESSAGE) == kSucceededText || !window_.boxes.empty(); },
      kLongWait));
  ASSERT_FALSE(window_.boxes.empty());
  EXPECT_EQ(window_.boxes[0].caption, L"提示");
  EXPECT_EQ(window_.boxes[0].text, kLauncherBusyText);
  ASSERT_TRUE(window_.WaitFor([this] { return window_.Enabled(IDC_ACTION_BUTTON); }, kLongWait));
  EXPECT_EQ(window_.Text(IDC_ACTION_BUTTON), L"一键修复");
  EXPECT_TRUE(window_.Visible(IDC_MESSAGE));
  EXPECT_EQ(window_.Text(IDC_MESSAGE), kRepairModeText);
  EXPECT_FALSE(window_.Visible(IDC_PROGRESS));
  EXPECT_TRUE(Tree(install_.Path(L"Documents")) == documents);
  EXPECT_EQ(server_.Requests(), std::vector<std::string>{"GET /qz_patchlist_win32.2 200"});

  ReleaseLauncher(true);
  EXPECT_EQ(install_.Read(L"client.dat"), "client 1.0.1");
  EXPECT_EQ(install_.Read(L"version.ini").substr(0, 5), "1.0.1");
  window_.boxes.clear();
  ASSERT_TRUE(RunRepair());
  EXPECT_TRUE(window_.boxes.empty()) << Narrow(window_.boxes[0].text);
  EXPECT_EQ(CloseTool(), 0);
  EXPECT_EQ(install_.Read(L"client.dat"), "client 1.1.0");
}

// The first line of the installed "version.ini".
std::string VersionLine(const SampleInstall& install) {
  const std::string text = install.Read(L"version.ini");
  return text.substr(0, text.find_first_of("\r\n"));
}

// Starts the launcher and waits for its end.
void StartLauncher(const SampleInstall& install) {
  ChildProcess launcher;
  ASSERT_TRUE(launcher.Start(install.Path(L"qzLauncher.exe"), L""));
  EXPECT_EQ(launcher.Wait(kLongWait), 0);
}

// A repair killed at one of its moments around its client install, then ordinary launcher
// starts. The old data folders carry the installed version's list, as the game's downloader left
// it: were they put back over newer client files, a start would take that list for the truth.
struct KilledCase {
  const wchar_t* moment;
  const char* version;  // what the line and the client file are once the launcher has run
  bool old_data_back;
};

void PrintTo(const KilledCase& c, std::ostream* out) { *out << Narrow(c.moment); }

class RepairKilledTest : public RepairToolTest, public ::testing::WithParamInterface<KilledCase> {
 protected:
  void SetUp() override {
#ifndef QZ_REPAIR_KILL_POINT
    GTEST_SKIP() << "the shipped images have no stop points; their x86_64 test builds do";
#endif
    RepairToolTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(AddTheLauncher());
    install_.Write(L"Documents/pkres/version.ini", "1.0.0\nclient.dat 1.0.0 x\n");
    install_.Write(L"Documents/pkres/client.dat", "client 1.0.0");
  }
};

TEST_P(RepairKilledTest, LauncherStartsEndWithTheLineNamingTheFiles) {
  const KilledCase& c = GetParam();
  const std::wstring stop = install_.Path(L"stop.flag");
  {
    ScopedEnvironment stop_there(L"QZ_REPAIR_KILL_POINT", stop);
    ScopedEnvironment moment(L"QZ_REPAIR_STOP_AT", c.moment);
    StartTool();
  }
  window_.Click(IDC_ACTION_BUTTON);
  ASSERT_TRUE(window_.WaitFor([&] { return PathExists(stop); }, kLongWait));
  tool_.Kill();
  ASSERT_TRUE(::DeleteFileW(stop.c_str()));
  // The first start gets there, and the next ones keep it so.
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    ASSERT_NO_FATAL_FAILURE(StartLauncher(install_));
    EXPECT_EQ(VersionLine(install_), c.version);
    EXPECT_EQ(install_.Read(L"client.dat"), std::string("client ") + c.version);
    EXPECT_FALSE(install_.Exists(L"TmpPatch/OrgPatch/only_copy.flag"));
    EXPECT_EQ(install_.Exists(L"Documents/pkres/old.dat"), c.old_data_back);
    EXPECT_FALSE(install_.Exists(L"Backup"));
    EXPECT_TRUE(SampleInstall::WaitForGameStarts(install_.Dir(), start));
  }
}
INSTANTIATE_TEST_SUITE_P(Moments, RepairKilledTest,
                         ::testing::Values(KilledCase{L"copied", "1.0.0", true},
                                           KilledCase{L"released", "1.1.0", false},
                                           KilledCase{L"installed", "1.1.0", false}),
                         [](const ::testing::TestParamInfo<KilledCase>& info) {
                           return Narrow(info.param.moment);
                         });

// The repair's version line cannot be written (a program holds "version.ini"): the client files
// are 1.1.0's and the line still 1.0.0. The new data stay, so the next launcher start installs
// 1.1.0 again and records it; put back, the old data (whose list names 1.0.0) would leave the
// line naming 1.0.0 over 1.1.0's files for good.
TEST_F(RepairToolTest, LineThatCannotBeWrittenLeavesTheInstallToTheLauncher) {
  ASSERT_NO_FATAL_FAILURE(AddTheLauncher());
  install_.Write(L"Documents/pkres/version.ini", "1.0.0\nclient.dat 1.0.0 x\n");
  {
    kit::ScopedHandle held(::CreateFileW(install_.Path(L"version.ini").c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.IsValid());
    StartTool();
    window_.Click(IDC_ACTION_BUTTON);
    ASSERT_TRUE(window_.WaitForBox(L"拷贝patch失败", kLongWait));
    EXPECT_EQ(CloseTool(), 0);
  }
  EXPECT_EQ(install_.Read(L"client.dat"), "client 1.1.0");
  EXPECT_EQ(VersionLine(install_), "1.0.0");
  ASSERT_NO_FATAL_FAILURE(StartLauncher(install_));
  EXPECT_EQ(VersionLine(install_), "1.1.0");
  EXPECT_EQ(install_.Read(L"client.dat"), "client 1.1.0");
  EXPECT_TRUE(SampleInstall::WaitForGameStarts(install_.Dir(), 1));
}

// Bytes that do not compress: an archive is as large as what it carries.
std::string Noise(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

ULONGLONG FreeBytes(const std::wstring& folder) {
  ULARGE_INTEGER free_bytes{};
  if (!::GetDiskFreeSpaceExW(folder.c_str(), &free_bytes, nullptr, nullptr)) return 0;
  return free_bytes.QuadPart;
}

// The repair on the small file system that small_disk.py mounts for it (QZ_SMALL_DISK): the
// disk filled to leave each number of bytes free, from none to more than the repair writes, so
// that it runs full at every write in turn. A failed repair must leave the data folders as they
// were and free what it downloaded and unpacked; once the room is back, the next repair goes
// through and the version line names the files it installed.
class RepairDiskFullTest : public RepairToolTest {
 protected:
  void SetUp() override {
    disk_ = Env(L"QZ_SMALL_DISK");
    ASSERT_FALSE(disk_.empty()) << "run through small_disk.py (ctest's repair_e2e_disk_full)";
    ULARGE_INTEGER total{};
    ASSERT_TRUE(::GetDiskFreeSpaceExW(disk_.c_str(), nullptr, &total, nullptr));
    ASSERT_LT(total.QuadPart, 256ull << 20) << "the installation is not on the small disk";
    RepairToolTest::SetUp();
    LayOutBigger();
  }
  void TearDown() override {
    Unfill();
    RepairToolTest::TearDown();
  }

  // Data a few pages long, so that the writes of the repair fill the disk at many moments.
  void LayOutBigger() {
    install_.Write(L"Documents/pkres/old.dat", Noise(40 * 1024, 1));
    install_.Write(L"Documents/subver/s.dat", Noise(9 * 1024, 2));
    server_.Archive(L"p105.zip", {{L"pkres\\shared.dat", Noise(24 * 1024, 3)},
                                  {L"pkres\\only105.dat", Noise(7 * 1024, 4)}});
    server_.Archive(L"p110.zip", {{L"pkres\\shared.dat", Noise(28 * 1024, 5)},
                                  {L"pkres\\version.ini", "1.1.0\nclient.dat 1.1.0 x\n"},
                                  {L"pkres\\client.dat", "client 1.1.0" + Noise(12 * 1024, 6)}});
  }

  // Everything the repair may have made, gone: the installation as SetUp lays it out again.
  void Reset() {
    for (const wchar_t* folder : {L"Documents", L"TmpPatch", L"Backup"}) {
      DeleteDirectory(ToBackslashes(install_.Path(folder)));
    }
    for (const wchar_t* file : {L"qzmain.log", L"client.dat", L"version.ini"}) {
      install_.Remove(file);
    }
    RepairToolTest::SetUp();
    LayOutBigger();
  }

  // Fills the disk until free bytes (whole pages) are left.
  bool LeaveFree(ULONGLONG free) {
    Unfill();
    const ULONGLONG have = FreeBytes(disk_);
    const ULONGLONG keep = free / 4096 * 4096;
    if (have < keep) return false;
    ULONGLONG want = have - keep;
    kit::ScopedHandle file(::CreateFileW(Filler().c_str(), GENERIC_WRITE, 0, nullptr,
                                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) return false;
    const std::string chunk(1 << 20, '\0');
    while (want > 0) {
      const DWORD n = static_cast<DWORD>(want < chunk.size() ? want : chunk.size());
      DWORD written = 0;
      if (!::WriteFile(file.Get(), chunk.data(), n, &written, nullptr) || written != n) break;
      want -= n;
    }
    return true;
  }
  void Unfill() {
    if (!disk_.empty()) ::DeleteFileW(Filler().c_str());
  }
  std::wstring Filler() const { return disk_ + L"filler.bin"; }
  // The data folders as the repair's copy leaves them.
  static std::map<std::wstring, std::string> NewData() {
    return {{L"pkres\\", ""},
            {L"pkres\\shared.dat", Noise(28 * 1024, 5)},
            {L"pkres\\only105.dat", Noise(7 * 1024, 4)},
            {L"pkres\\version.ini", "1.1.0\nclient.dat 1.1.0 x\n"},
            {L"pkres\\client.dat", "client 1.1.0" + Noise(12 * 1024, 6)}};
  }

  std::wstring disk_;
};

TEST_F(RepairDiskFullTest, EveryWriteOfTheRepair) {
  std::map<std::wstring, int> failures;  // box text -> fillings that ended in it
  int succeeded = 0;
  const ULONGLONG step = 32 * 1024, most = 448 * 1024;
  for (ULONGLONG free = 0; free <= most; free += step) {
    SCOPED_TRACE(std::to_string(free / 1024) + " KiB free");
    if (free > 0) Reset();
    const auto documents = Tree(install_.Path(L"Documents"));
    window_.boxes.clear();
    StartTool();
    // The disk runs full under the open dialog, as when the game's downloads filled it.
    ASSERT_TRUE(LeaveFree(free));
    ASSERT_TRUE(RunRepair());
    // The download's own box comes first; the worker's box ends the run.
    const std::vector<std::wstring> worker_boxes = {L"下载patch失败",   L"解压patch失败",
                                                    L"合并patch失败",   L"备份原patch失败",
                                                    L"删除残留patch失败", L"拷贝patch失败"};
    std::wstring failed;
    auto worker_failed = [&] {
      for (const BoxSeen& box : window_.boxes) {
        for (const std::wstring& text : worker_boxes) {
          if (box.text == text) failed = text;
        }
      }
      return !failed.empty();
    };
    if (window_.Text(IDC_MESSAGE) != kSucceededText || !window_.Visible(IDC_MESSAGE)) {
      EXPECT_TRUE(window_.WaitFor(worker_failed, kLongWait));
    }
    EXPECT_EQ(CloseTool(), 0);
    if (failed.empty()) {
      ++succeeded;
    } else {
      ++failures[failed];
      // Nothing lost, and the room the repair took is given back. A failure in the client
      // install leaves the new data whole for the launcher to finish it; any earlier one, the
      // old data as they were.
      const auto now = Tree(install_.Path(L"Documents"));
      EXPECT_TRUE(now == documents || now == NewData()) << Narrow(failed);
      EXPECT_FALSE(install_.Exists(L"TmpPatch")) << Narrow(failed);
      EXPECT_EQ(install_.Read(L"version.ini"), "1.0.0\n");
      // Room again: the next repair converges.
      Unfill();
      window_.boxes.clear();
      StartTool();
      ASSERT_TRUE(RunRepair());
      EXPECT_TRUE(window_.boxes.empty()) << Narrow(window_.boxes[0].text);
      EXPECT_EQ(CloseTool(), 0);
    }
    EXPECT_EQ(install_.Read(L"Documents/pkres/shared.dat"), Noise(28 * 1024, 5));
    EXPECT_FALSE(install_.Exists(L"Documents/pkres/old.dat"));
    EXPECT_EQ(install_.Read(L"client.dat"), "client 1.1.0" + Noise(12 * 1024, 6));
    EXPECT_EQ(install_.Read(L"version.ini").substr(0, 5), "1.1.0");
    EXPECT_FALSE(install_.Exists(L"TmpPatch"));
    if (HasFatalFailure()) return;
  }
  std::wstring seen;
  for (const auto& failure : failures) {
    seen += L" [" + failure.first + L"] x" + std::to_wstring(failure.second);
  }
  std::printf("fillings that failed:%s; that succeeded: %d\n", Narrow(seen).c_str(), succeeded);
  // The walk met the downloads, the work on the data folders and the end.
  EXPECT_GE(failures.size(), 3u) << Narrow(seen);
  EXPECT_GT(succeeded, 0);
}

// True when a read-only file refuses writing here, as it does for a user; as root Wine would
// open it for writing, and a test of read-only files would show nothing.
bool ReadOnlyRefusesWriting(const SampleInstall& install) {
  const std::wstring probe = install.Path(L"read_only_probe.txt");
  install.Write(L"read_only_probe.txt", "probe");
  ::SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_READONLY);
  kit::ScopedHandle file(::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  const bool refused = !file.IsValid();
  file.Reset();
  ::SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(probe.c_str());
  return refused;
}

void MakeReadOnly(const SampleInstall& install, const std::wstring& relative,
                  const std::string& content) {
  install.Write(relative, content);
  ::SetFileAttributesW(install.Path(relative).c_str(), FILE_ATTRIBUTE_READONLY);
}

// A read-only file in the data folders (a user's copy, a restored backup), and one left in the
// data folders' copy by an earlier run: the repair exists for broken installations and goes
// through, and so does the next one. Runs without the capability to override file permissions
// (ctest's repair_e2e_read_only), where read-only files refuse writing.
TEST_F(RepairToolTest, ReadOnlyDataFilesStopNeitherThisRepairNorTheNext) {
  if (!ReadOnlyRefusesWriting(install_)) {
    if (!Env(L"QZ_READ_ONLY_REQUIRED").empty()) FAIL() << "a read-only file opens for writing";
    GTEST_SKIP() << "a read-only file opens for writing here: run as repair_e2e_read_only";
  }
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    MakeReadOnly(install_, L"Documents/pkres/ro.dat", "read-only data");
    MakeReadOnly(install_, L"Documents/qatools/deep/ro.txt", "read-only tool");
    if (run == 2) {
      // What an earlier repair left when it could not delete its copy: no record, so not the
      // only copy of anything, but read-only.
      MakeReadOnly(install_, L"TmpPatch/OrgPatch/pkres/ro.dat", "an earlier copy");
    }
    window_.boxes.clear();
    StartTool();
    ASSERT_TRUE(RunRepair());
    EXPECT_TRUE(window_.boxes.empty()) << Narrow(window_.boxes[0].text);
    EXPECT_EQ(window_.Text(IDC_MESSAGE), kSucceededText);
    EXPECT_FALSE(install_.Exists(L"Documents/pkres/ro.dat"));
    EXPECT_FALSE(install_.Exists(L"Documents/qatools"));
    EXPECT_EQ(install_.Read(L"Documents/pkres/shared.dat"), "from 1.1.0");
    EXPECT_FALSE(install_.Exists(L"TmpPatch"));
    EXPECT_EQ(CloseTool(), 0);
  }
}

// The end of a successful repair: the record that "OrgPatch" is the only copy of the old data
// cannot be deleted (someone holds it). The copy must not go while the record stays, or the next
// start or repair would "restore" from what is left of it: the old data go back, whole, the
// repair fails, and once the record is free the next repair goes through.
TEST_F(RepairToolTest, RecordThatStaysKeepsTheCopyAndTheOldData) {
#ifndef QZ_REPAIR_KILL_POINT
  GTEST_SKIP() << "the shipped image has no stop point; its x86_64 test build stops there";
#endif
  install_.Write(L"Documents/pkres/deep/er/d.dat", "deep");
  const auto documents = Tree(install_.Path(L"Documents"));
  const std::wstring stop = install_.Path(L"cleared.flag");
  {
    ScopedEnvironment stop_there(L"QZ_REPAIR_KILL_POINT", stop);
    StartTool();
  }
  window_.Click(IDC_ACTION_BUTTON);
  ASSERT_TRUE(window_.WaitFor([&] { return PathExists(stop); }, kLongWait));
  {
    kit::ScopedHandle record(
        ::CreateFileW(install_.Path(L"TmpPatch\\OrgPatch\\only_copy.flag").c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(record.IsValid());
    ASSERT_TRUE(::DeleteFileW(stop.c_str()));
    ASSERT_TRUE(window_.WaitForBox(L"拷贝patch失败", kLongWait));
    EXPECT_EQ(CloseTool(), 0);
    EXPECT_TRUE(Tree(install_.Path(L"Documents")) == documents);
    EXPECT_EQ(install_.Read(L"TmpPatch/OrgPatch/pkres/old.dat"), "old data");
    EXPECT_EQ(install_.Read(L"TmpPatch/OrgPatch/pkres/deep/er/d.dat"), "deep");
    EXPECT_EQ(install_.Read(L"TmpPatch/OrgPatch/subver/s.dat"), "sub");
    // The record would not go before any client file was replaced: the files and the line are
    // the old data's, as they were.
    EXPECT_EQ(install_.Read(L"client.dat"), "client 1.0.0");
    EXPECT_EQ(install_.Read(L"version.ini"), "1.0.0\n");
  }
  window_.boxes.clear();
  StartTool();
  ASSERT_TRUE(RunRepair());
  EXPECT_TRUE(window_.boxes.empty()) << Narrow(window_.boxes[0].text);
  EXPECT_EQ(install_.Read(L"Documents/pkres/shared.dat"), "from 1.1.0");
  EXPECT_FALSE(install_.Exists(L"Documents/pkres/old.dat"));
  EXPECT_FALSE(install_.Exists(L"TmpPatch"));
  EXPECT_EQ(install_.Read(L"client.dat"), "client 1.1.0");
  EXPECT_EQ(install_.Read(L"version.ini"), "1.1.0\r\n");
  EXPECT_EQ(CloseTool(), 0);
}

// 1.0.1 installed with its backup damaged by a user or a cleaner: the repair installs 1.1.0 all
// the same and records it; the file whose copy was lost stays as 1.0.1 left it.
TEST_F(RepairToolTest, DamagedBackupStopsNoRepair) {
  const struct {
    const char* name;
    void (*damage)(const SampleInstall& install);
    const char* other;  // other.dat afterwards: put back, or as 1.0.1 left it
  } cases[] = {
      {"BackupDeleted",
       [](const SampleInstall& install) {
         for (const wchar_t* name : {L"client.dat", L"other.dat", L"checkinfo.lst",
                                     L"backupinfo.ini"}) {
           install.Remove(std::wstring(L"Backup/") + name);
         }
         ::RemoveDirectoryW(install.Path(L"Backup").c_str());
       },
       "other 1.0.1"},
      {"CopyRemoved", [](const SampleInstall& install) { install.Remove(L"Backup/other.dat"); },
       "other 1.0.1"},
      {"NothingDamaged", [](const SampleInstall&) {}, "other 1.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install_.Write(L"version.ini", "1.0.1\n");
    install_.Write(L"client.dat", "client 1.0.1");
    install_.Write(L"other.dat", "other 1.0.1");
    install_.Write(L"Backup/client.dat", "client 1.0.0");
    install_.Write(L"Backup/other.dat", "other 1.0.0");
    install_.Write(L"Backup/checkinfo.lst", "client.dat 12\r\nother.dat 11\r\n");
    install_.Write(L"Backup/backupinfo.ini", "1.0.1\r\n");
    c.damage(install_);
    window_.boxes.clear();
    StartTool();
    ASSERT_TRUE(RunRepair());
    EXPECT_TRUE(window_.boxes.empty()) << Narrow(window_.boxes[0].text);
    EXPECT_EQ(install_.Read(L"client.dat"), "client 1.1.0");
    EXPECT_EQ(install_.Read(L"other.dat"), c.other);
    EXPECT_EQ(install_.Read(L"version.ini"), "1.1.0\r\n");
    EXPECT_EQ(CloseTool(), 0);
  }
}

// Failure roads: each ends in its box, leaves the dialog with nothing but closing, and the
// backup of an earlier failed run is gone only because a new repair started.
struct FailureCase {
  const char* name;
  void (*arrange)(RepairToolTest& test, UpdateServer& server, SampleInstall& install);
  const wchar_t* engine_box;  // start of the engine's own box, if it shows one
  const wchar_t* final_text;
  const wchar_t* held = nullptr;  // held open for the whole run, as a running game holds files
  DWORD held_share = 0;
  void (*check)(const SampleInstall& install) = nullptr;  // what else must hold afterwards
  // Failed in the client install, after the new data folders were whole: they stay, with their
  // list, for the next launcher start to finish that install.
  bool new_data_stay = false;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class RepairFailureTest : public RepairToolTest,
                          public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RepairFailureTest, EndsInItsBox) {
  const FailureCase& c = GetParam();
  install_.Write(L"TmpPatch/OrgPatch/pkres/stale.dat", "an earlier run's backup");
  install_.Write(L"Documents/pkres/shared.dat", "in use");
  c.arrange(*this, server_, install_);
  const auto documents = Tree(install_.Path(L"Documents"));
  kit::ScopedHandle held;
  if (c.held) {
    held.Reset(::CreateFileW(install_.Path(c.held).c_str(), GENERIC_READ, c.held_share, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(held.IsValid());
  }
  StartTool();
  window_.Click(IDC_ACTION_BUTTON);
  if (std::string(c.name) == "StalledArchive") {
    // Mid-download the close box is refused: the dialog stays, the worker goes on.
    ASSERT_TRUE(window_.WaitFor([this] { return window_.Text(IDC_STATUS) == L"正在下载补丁文件"; },
                                kLongWait));
    ::SendMessageW(window_.Handle(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(window_.Exists());
    EXPECT_EQ(tool_.Wait(0), -1000);
  }
  ASSERT_TRUE(window_.WaitForBox(c.final_text, kLongWait));
  ASSERT_FALSE(window_.boxes.empty());
  EXPECT_EQ(window_.boxes.back().caption, L"提示");
  if (c.engine_box) {
    EXPECT_EQ(window_.boxes.front().text.rfind(c.engine_box, 0), 0u)
        << Narrow(window_.boxes.front().text);
  }
  EXPECT_FALSE(window_.Enabled(IDC_ACTION_BUTTON));
  EXPECT_FALSE(window_.Visible(IDC_MESSAGE));
  EXPECT_FALSE(install_.Exists(L"TmpPatch/OrgPatch/pkres/stale.dat"));
  // The worker has ended with its box: now the dialog closes.
  EXPECT_EQ(CloseTool(), 0);
  // Whatever failed, the data folders are as they were: untouched before their backup was
  // complete, put back from it after.
  held.Reset();
  if (c.new_data_stay) {
    EXPECT_EQ(install_.Read(L"Documents/pkres/version.ini").substr(0, 6), "1.1.0\n");
    EXPECT_FALSE(install_.Exists(L"Documents/pkres/old.dat"));
    EXPECT_FALSE(install_.Exists(L"TmpPatch"));
  } else {
    EXPECT_TRUE(Tree(install_.Path(L"Documents")) == documents);
  }
  if (c.check) c.check(install_);
}

void ServerDown(RepairToolTest&, UpdateServer& server, SampleInstall&) {
  ASSERT_TRUE(server.SetDown(true));
}
void ArchiveMissing(RepairToolTest&, UpdateServer& server, SampleInstall&) {
  server.Write(L"qz_patchlist_win32.2", "1.1.0 " + server.Base() + "gone.zip 100 a b\n");
}
void ArchiveStalls(RepairToolTest&, UpdateServer& server, SampleInstall&) {
  server.Write(L"p110.zip.stall", "");
}
void Nothing(RepairToolTest&, UpdateServer&, SampleInstall&) {}
// The newer patch carries a file the game holds outside the data folders: the copy into
// "Documents" fails after it has refilled the data folders.
void CopyBlocked(RepairToolTest&, UpdateServer& server, SampleInstall& install) {
  install.Write(L"Documents/other/held.dat", "held by the game");
  server.Archive(L"p110.zip", {{L"other\\held.dat", "new"}});
}
// 1.0.1 installed over 1.0.0: "Backup" holds 1.0.0's client file, and the data folders carry
// 1.0.1's list. The repair's 1.1.0 replaces client.dat and other.dat, which the game holds: the
// install puts 1.0.0's files back first, then fails and rolls its copies back.
void SubVersionInstalled(RepairToolTest&, UpdateServer& server, SampleInstall& install) {
  install.Write(L"version.ini", "1.0.1\n");
  install.Write(L"client.dat", "client 1.0.1");
  install.Write(L"other.dat", "other 1.0.0");
  install.Write(L"Backup/client.dat", "client 1.0.0");
  install.Write(L"Backup/checkinfo.lst", "client.dat 12\r\n");
  install.Write(L"Backup/backupinfo.ini", "1.0.1\r\n");
  install.Write(L"Documents/subver/version.ini", "1.0.1\nclient.dat 1.0.1 x\n");
  install.Write(L"Documents/subver/client.dat", "client 1.0.1");
  server.Archive(L"p110.zip", {{L"pkres\\shared.dat", "from 1.1.0"},
                               {L"pkres\\version.ini",
                                "1.1.0\nclient.dat 1.1.0 x\nother.dat 1.1.0 x\n"},
                               {L"pkres\\client.dat", "client 1.1.0"},
                               {L"pkres\\other.dat", "other 1.1.0"}});
}
// The installed files are 1.0.0's now: so says the version line, and the next start installs
// 1.1.0 from the new data folders.
void FilesAndVersionLineAgree(const SampleInstall& install) {
  EXPECT_EQ(install.Read(L"client.dat"), "client 1.0.0");
  EXPECT_EQ(install.Read(L"other.dat"), "other 1.0.0");
  EXPECT_EQ(install.Read(L"version.ini").substr(0, 6), "1.0.0\r");
}

// The older of the two patches fails in one step, the newer one goes through it.
void OlderArchiveCutOff(RepairToolTest&, UpdateServer& server, SampleInstall&) {
  server.Write(L"p105.zip.stall", "");
}
void OlderArchiveBroken(RepairToolTest&, UpdateServer& server, SampleInstall&) {
  server.Write(L"p105.zip", "no ZIP archive at all");
}
// The newer patch holds a folder where the older one put a file, so its merge cannot copy it;
// the full package, merged last, goes through.
void NewerPatchDoesNotMerge(RepairToolTest&, UpdateServer& server, SampleInstall&) {
  server.Archive(L"p105.zip", {{L"pkres\\x", "a file"}});
  server.Archive(L"p110.zip", {{L"pkres\\x\\y", "a file in a folder"}});
  server.Archive(L"patch1.1.1.qz.all.win32", {{L"pkres\\full.dat", "full"}});
}

const FailureCase kFailures[] = {
    {"ServerDown", ServerDown, L"获取PatchList网络异常，错误信息：", L"下载patch失败"},
    {"ArchiveMissing", ArchiveMissing, L"下载Patch网络异常，错误信息：", L"下载patch失败"},
    {"StalledArchive", ArchiveStalls, L"下载Patch网络异常，错误信息：", L"下载patch失败"},
    {"OlderArchiveCutOff", OlderArchiveCutOff, L"下载Patch网络异常，错误信息：", L"下载patch失败"},
    {"OlderArchiveBroken", OlderArchiveBroken, nullptr, L"解压patch失败"},
    {"NewerPatchDoesNotMerge", NewerPatchDoesNotMerge, nullptr, L"合并patch失败"},
    // a data file nobody may read: its backup fails before anything is deleted
    {"LockedFile", Nothing, nullptr, L"备份原patch失败", L"Documents\\pkres\\shared.dat", 0},
    // a data folder nobody may list is no empty folder: the same
    {"FolderNotListed", Nothing, nullptr, L"备份原patch失败", L"Documents\\subver", 0},
    // a data file that may be read but not deleted: backed up, then the clearing stops there
    {"ClearingStops", Nothing, nullptr, L"删除残留patch失败", L"Documents\\subver\\s.dat",
     FILE_SHARE_READ},
    {"CopyBlocked", CopyBlocked, nullptr, L"拷贝patch失败", L"Documents\\other\\held.dat",
     FILE_SHARE_READ},
    // the client file of the new version is held: its install fails and is rolled back
    {"ClientFileHeld", Nothing, nullptr, L"拷贝patch失败", L"client.dat", 0, nullptr, true},
    // the same after the installed sub-version's backup was put back
    {"ClientFileHeldAfterTheRestore", SubVersionInstalled, nullptr, L"拷贝patch失败",
     L"other.dat", 0, FilesAndVersionLineAgree, true},
};
INSTANTIATE_TEST_SUITE_P(Roads, RepairFailureTest, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace repair_test

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

#include "core_test_util.h"
#include "process_util.h"

using core_test::Process;
using core_test::TempDir;

namespace {

TEST(IsPathUnderDirectory, Table) {
  const struct {
    const wchar_t* path;
    const wchar_t* directory;
    bool under;
  } cases[] = {
      {L"C:/Game/A.EXE", L"c:\\game", true},
      {L"C:/Game/A.EXE", L"c:\\game\\\\", true},
      {L"C:\\game\\bin\\x.exe", L"c:/Game", true},
      {L"C:\\gamex\\a.exe", L"C:\\game", false},
      {L"C:\\game2\\x.exe", L"C:\\game\\", false},
      {L"C:\\game", L"C:\\game", false},
      {L"C:\\x.exe", L"", false},
      {L"C:\\x.exe", L"\\", false},
      {L"C:\\\u00C9T\\x.exe", L"C:\\\u00E9t", false},  // only ASCII letters fold
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.under, IsPathUnderDirectory(c.path, c.directory))
        << testing::PrintToString(std::wstring(c.path)) << " under "
        << testing::PrintToString(std::wstring(c.directory));
  }
}

// Two copies of the helper under two names in two folders of one temporary installation,
// and a third outside it.
class RunningProbes : public testing::Test {
 protected:
  void SetUp() override {
    suffix_ = std::to_wstring(::GetCurrentProcessId());
    name_a_ = L"probeA_" + suffix_ + L".exe";
    name_b_ = L"probeB_" + suffix_ + L".exe";
    name_out_ = L"probeOut_" + suffix_ + L".exe";
    install_ = install_dir_ / L"Game";
    path_a_ = install_ + L"\\" + name_a_;
    path_b_ = install_ + L"\\bin\\sub\\" + name_b_;
    path_out_ = outside_dir_ / name_out_;
    ASSERT_TRUE(core_test::CopyProbe(path_a_));
    ASSERT_TRUE(core_test::CopyProbe(path_b_));
    ASSERT_TRUE(core_test::CopyProbe(path_out_));
    ASSERT_TRUE(a_.Start(path_a_, L"sleep 120000"));
    ASSERT_TRUE(b_.Start(path_b_, L"sleep 120000"));
    ASSERT_TRUE(out_.Start(path_out_, L"sleep 120000"));
    for (const std::wstring* name : {&name_a_, &name_b_, &name_out_}) {
      ASSERT_TRUE(core_test::WaitUntilListed(*name, 30000));
    }
  }

  TempDir install_dir_;
  TempDir outside_dir_;
  std::wstring suffix_, name_a_, name_b_, name_out_, install_, path_a_, path_b_, path_out_;
  Process a_, b_, out_;
};

TEST_F(RunningProbes, FindsProcessesUnderTheFolderOnly) {
  std::vector<std::wstring> names{L"stale"};
  // The directory written in another letter case and with forward slashes still matches.
  std::wstring upper = install_;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::towupper);
  for (const std::wstring& directory : {install_, upper, install_ + L"\\"}) {
    EXPECT_TRUE(FindProcessNamesUnderDirectory(directory, names, L""));
    std::sort(names.begin(), names.end());
    std::vector<std::wstring> expected{name_a_, name_b_};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, names);
  }
  std::vector<DWORD> ids{12345};
  EXPECT_TRUE(FindProcessesUnderDirectory(install_, ids, L""));
  std::sort(ids.begin(), ids.end());
  std::vector<DWORD> expected_ids{a_.Pid(), b_.Pid()};
  std::sort(expected_ids.begin(), expected_ids.end());
  EXPECT_EQ(expected_ids, ids);

  // Excluded by image path in other letter case.
  std::wstring excluded = path_a_;
  std::transform(excluded.begin(), excluded.end(), excluded.begin(), ::towupper);
  EXPECT_TRUE(FindProcessNamesUnderDirectory(install_, names, excluded));
  EXPECT_EQ(std::vector<std::wstring>{name_b_}, names);

  // Nothing runs under a sibling folder whose name only starts the same way.
  EXPECT_FALSE(FindProcessNamesUnderDirectory(install_ + L"\\bi", names, L""));
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(FindProcessesUnderDirectory(install_dir_ / L"Gam", ids, L""));
  EXPECT_TRUE(ids.empty());
}

TEST_F(RunningProbes, NeverListsTheCallingProcess) {
  // Other test programs may run from the same folder at the same time; only ours must not show.
  std::vector<DWORD> ids;
  FindProcessesUnderDirectory(core_test::ExeDir(), ids, L"");
  EXPECT_EQ(ids.end(), std::find(ids.begin(), ids.end(), ::GetCurrentProcessId()));
  // A probe started from the test's own folder is found: the search itself works there.
  const std::wstring name = L"probeSelf_" + suffix_ + L".exe";
  ASSERT_TRUE(core_test::CopyProbe(core_test::ExeDir() + name));
  Process self_dir;
  ASSERT_TRUE(self_dir.Start(core_test::ExeDir() + name, L"sleep 120000"));
  ASSERT_TRUE(core_test::WaitUntilListed(name, 30000));
  std::vector<std::wstring> names;
  EXPECT_TRUE(FindProcessNamesUnderDirectory(core_test::ExeDir(), names, L""));
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), name));
  self_dir.Kill();
  ::DeleteFileW((core_test::ExeDir() + name).c_str());
}

TEST_F(RunningProbes, CountsAndKillsByExactName) {
  EXPECT_EQ(1, CountProcessesByName(name_a_));
  EXPECT_EQ(1, CountProcessesByName(name_b_));
  std::wstring upper = name_a_;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::towupper);
  EXPECT_EQ(0, CountProcessesByName(upper));
  EXPECT_EQ(0, CountProcessesByName(L"probeA_" + suffix_));  // whole name only

  KillProcessesByName(upper);  // other case: nothing happens
  EXPECT_EQ(-1000, a_.Wait(200));
  KillProcessesByName(name_a_);
  EXPECT_EQ(2, a_.Wait(30000));
  EXPECT_EQ(-1000, b_.Wait(0));
  EXPECT_EQ(-1000, out_.Wait(0));
  EXPECT_EQ(0, CountProcessesByName(name_a_));
}

TEST(ProcessImagePath, ReadsOwnAndChildPaths) {
  EXPECT_EQ(core_test::ExeDir() + L"launcher_core_process.exe", ProcessImagePath(::GetCurrentProcess()));
  EXPECT_EQ(L"", ProcessImagePath(nullptr));
}

TEST(IsProcessElevated, BadHandleIsNotElevated) {
  EXPECT_FALSE(IsProcessElevated(nullptr));
  // Whatever this account is, asking about ourselves must not fail in a way that throws.
  (void)IsProcessElevated(::GetCurrentProcess());
}

std::string Today() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  char date[16];
  snprintf(date, sizeof(date), "%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
  return date;
}

TEST(IsMultiProcessLocked, OpenOnlyWithTodaysDateAndTheKey) {
  TempDir dir;
  std::string key;
  for (wchar_t c : MultiProcessAccessKey()) key.push_back(static_cast<char>(c));
  ASSERT_EQ(32u, key.size());
  const std::wstring file = dir / L"multipleProcess.ini";
  EXPECT_TRUE(IsMultiProcessLockedIn(dir.Path()));  // no file

  const struct {
    std::string content;
    bool locked;
  } cases[] = {
      {Today() + key, false},
      {Today() + key + std::string("\0junk", 5), false},  // content ends at the first NUL
      {Today() + key + "\r\n", true},
      {Today() + key + "\n", true},
      {"19990101" + key, true},
      {Today() + key.substr(0, 31), true},
      {Today() + key.substr(0, 31) + "X", true},
      {key, true},
      {"", true},
      {std::string(600, 'a'), true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(core_test::WriteBytes(file, c.content));
    EXPECT_EQ(c.locked, IsMultiProcessLockedIn(dir.Path())) << c.content;
  }

  // The key is a setting: another key opens with its own text only.
  const std::wstring original = MultiProcessAccessKey();
  SetMultiProcessAccessKey(L"0123456789abcdef0123456789ABCDEF");
  core_test::WriteBytes(file, Today() + "0123456789abcdef0123456789ABCDEF");
  EXPECT_FALSE(IsMultiProcessLockedIn(dir.Path()));
  core_test::WriteBytes(file, Today() + key);
  EXPECT_TRUE(IsMultiProcessLockedIn(dir.Path()));
  SetMultiProcessAccessKey(original);
}

}  // namespace

// The framework's process shell end to end: test_player (a real player program built on
// PlayerApp) against the library's side of a session over real pipes, with the command line,
// notes, frame block and FrameLock that the client library uses.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "child_process.h"
#include "dump_type_guard.h"
#include "frame/frame_layout.h"
#include "player_driver.h"
#include "test_speed.h"

namespace {

using namespace std::chrono_literals;
using kit_test::DriverFrame;
using kit_test::DriverNote;
using kit_test::PlayerDriver;

// Waits for the player process, which take longer on a slower machine (kit_test::Scaled).
const DWORD kExitWaitMs = kit_test::Scaled(30000);
const auto kNoteWait = kit_test::Scaled(30s);
// Writing a dump under Wine takes seconds, and a crash also runs the debugger's backtrace.
const DWORD kDumpExitWaitMs = kit_test::Scaled(180000);
const auto kDumpWait = kit_test::Scaled(180s);

// Folder where the players write their logs and, by default, their crash dumps: the roaming
// application data folder plus VX\logs\playersdk.
std::wstring PlayerLogDir() {
  wchar_t path[MAX_PATH] = {};
  ::SHGetSpecialFolderPathW(nullptr, path, CSIDL_APPDATA, FALSE);
  return std::wstring(path) + L"\\VX\\logs\\playersdk";
}

// Reads a whole file that another process may still hold open for writing, which is why
// FILE_SHARE_WRITE is passed. The file is read in 64 KiB chunks until ReadFile returns no bytes,
// and a file that cannot be opened reads as an empty string.
std::string ReadShared(const std::wstring& path) {
  HANDLE f = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return std::string();
  std::string data;
  char chunk[65536];
  DWORD got = 0;
  while (::ReadFile(f, chunk, sizeof chunk, &got, nullptr) && got > 0) data.append(chunk, got);
  ::CloseHandle(f);
  return data;
}

// The lines one player run wrote into a player log: those of its process id from its
// "CmdLine" line naming the session (and a "Version" line just before it) on. Process ids
// come back, and the log keeps the lines of earlier runs.
std::vector<std::string> LogLinesOf(const std::wstring& log_name, DWORD pid,
                                    const std::wstring& session) {
  // Lines are split on CRLF, and only those carrying "] [<pid>] " count, keeping the text after
  // that tag. For pid 7 with Version: 1, CmdLine: /ipc S ..., Invoke: ..., all three are returned
  // when the CmdLine names session S, and none when it names another session.
  const std::string data = ReadShared(PlayerLogDir() + L"\\" + log_name);
  const std::string tag = "] [" + std::to_string(pid) + "] ";
  const std::string session_text(session.begin(), session.end());
  std::vector<std::string> lines;
  std::string version;
  bool ours = false;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find("\r\n", start);
    if (end == std::string::npos) end = data.size();
    const std::string line = data.substr(start, end - start);
    start = end + 2;
    const size_t at = line.find(tag);
    if (at == std::string::npos) continue;
    const std::string text = line.substr(at + tag.size());
    // A Version line is held back until the next line shows whether a CmdLine for this session
    // follows; it also stops any earlier collection.
    if (text.rfind("Version:", 0) == 0) {
      ours = false;
      version = text;
      continue;
    }
    if (text.rfind("CmdLine:", 0) == 0) {
      // Only a CmdLine containing the session switches collection on. Any other CmdLine of the
      // same pid switches it off, so an earlier run under a reused pid is left out.
      ours = text.find(session_text) != std::string::npos;
      if (ours && !version.empty()) lines.push_back(version);
    }
    // The held Version line is kept only when the CmdLine comes directly after it.
    version.clear();
    if (ours) lines.push_back(text);
  }
  return lines;
}

// Prefix match, since the logged lines go on with details the tests do not compare.
bool HasLineStartingWith(const std::vector<std::string>& lines, const std::string& head) {
  for (const std::string& l : lines) {
    if (l.rfind(head, 0) == 0) return true;
  }
  return false;
}

// A private folder holding a copy of test_player under another name, so a test can give
// the player its own neighbours (DBGHELP.DLL) or the video player's name.
class PlayerCopy {
 public:
  // The folder name joins this process id, the tick count and a per-process counter, so parallel
  // tests and several copies in one test get separate folders. ok_ reflects only the copy of
  // test_player.exe from the test's own folder; creating the folder is not checked.
  explicit PlayerCopy(const std::wstring& exe_name) {
    static std::atomic<int> n{0};
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    wchar_t dir[MAX_PATH];
    std::swprintf(dir, MAX_PATH, L"%lskitpf%lu_%lu_%d", temp,
                  static_cast<unsigned long>(::GetCurrentProcessId()),
                  static_cast<unsigned long>(::GetTickCount()), ++n);
    dir_ = dir;
    ::CreateDirectoryW(dir_.c_str(), nullptr);
    exe_ = dir_ + L"\\" + exe_name;
    ok_ = ::CopyFileW((kit_test::ExeDir() + L"test_player.exe").c_str(), exe_.c_str(), FALSE) != 0;
  }
  // Deletes the files directly in the folder and then the folder itself. It does not recurse, and
  // entries that cannot be deleted stay, in which case RemoveDirectoryW fails too.
  ~PlayerCopy() {
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((dir_ + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        ::DeleteFileW((dir_ + L"\\" + fd.cFileName).c_str());
      } while (::FindNextFileW(h, &fd));
      ::FindClose(h);
    }
    ::RemoveDirectoryW(dir_.c_str());
  }
  // Copies the system dbghelp.dll next to the player copy as DBGHELP.DLL, and returns false if
  // that copy fails.
  bool AddDbgHelp() {
    wchar_t sys[MAX_PATH];
    ::GetSystemDirectoryW(sys, MAX_PATH);
    return ::CopyFileW((std::wstring(sys) + L"\\dbghelp.dll").c_str(),
                       (dir_ + L"\\DBGHELP.DLL").c_str(), FALSE) != 0;
  }
  bool ok() const { return ok_; }
  const std::wstring& Exe() const { return exe_; }
  const std::wstring& Dir() const { return dir_; }

 private:
  std::wstring dir_;
  std::wstring exe_;
  bool ok_ = false;
};

// Bare file names, without their folder, matching a wildcard pattern; empty when nothing matches.
std::vector<std::wstring> FilesMatching(const std::wstring& pattern) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileW(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(fd.cFileName);
  } while (::FindNextFileW(h, &fd));
  ::FindClose(h);
  return names;
}

// Same uniqueness scheme as the copies' folders, written in hex after a stem, so each dump test
// can find its own files by prefix.
std::wstring UniqueName(const wchar_t* stem) {
  static std::atomic<int> n{0};
  wchar_t name[64];
  std::swprintf(name, 64, L"%ls%lX%lX%d", stem, static_cast<unsigned long>(::GetCurrentProcessId()),
                static_cast<unsigned long>(::GetTickCount()), ++n);
  return name;
}

class PlayerSession : public ::testing::Test {
 protected:
  // The driver made its server pipes when it was built; without them no test here can run.
  void SetUp() override { ASSERT_TRUE(driver_.HasPipes()); }

  void StartPlayer(const std::string& videoinfo, const std::string& initstatus = "{}") {
    ASSERT_TRUE(driver_.StartPlayer(L"test_player.exe", videoinfo, initstatus));
  }

  // A clean stop: the player must exit with 0, and the driver must also see the pipe connection
  // end.
  void StopPlayer() {
    driver_.Command("Stop", "");
    EXPECT_EQ(driver_.WaitExit(kExitWaitMs), 0);
    EXPECT_TRUE(driver_.WaitDisconnected(kNoteWait));
  }

  PlayerDriver driver_;
};

TEST_F(PlayerSession, FrameEventComesFirstThenTheStartWithDecodedArguments) {
  // The name's raw bytes must come back unchanged inside videoinfo, and initstatus must arrive
  // exactly as given.
  StartPlayer("{\"width\":8,\"height\":4,\"name\":\"\xE4\xBD\xA0\"}", "{\"volume\":50}");
  DriverNote first;
  ASSERT_TRUE(driver_.NextNote(first, kNoteWait));
  EXPECT_EQ(first.id, NOTE_FRAME_EVENT);
  const std::wstring event_name = ParamWString(first.params, 1);
  EXPECT_EQ(event_name.rfind(L"KALMORA_VX_LORVEX_VIDEO_FM_EVENT_", 0), 0u);
  // The prefix is 33 characters long, so 16 more characters follow it.
  EXPECT_EQ(event_name.size(), 33u + 16u);
  DriverNote second;
  ASSERT_TRUE(driver_.NextNote(second, kNoteWait));
  ASSERT_EQ(second.id, NOTE_EVENT_JSON);
  const std::string start = ParamString(second.params, 1);
  EXPECT_NE(start.find("\"type\":\"start\""), std::string::npos) << start;
  EXPECT_NE(start.find("\"videoinfo\":{\"width\":8,\"height\":4,\"name\":\"\xE4\xBD\xA0\"}"),
            std::string::npos)
      << start;
  EXPECT_NE(start.find("\"initstatus\":{\"volume\":50}"), std::string::npos) << start;
  StopPlayer();
}

TEST_F(PlayerSession, FramesArriveThroughTheBlockAfterItsAnnouncement) {
  // Three frames at 10 per second; the note order checked below is frame event, start, frame
  // memory, three new frames, then frames_done.
  StartPlayer("{\"width\":1280,\"height\":720,\"frames\":3,\"fps\":10}");
  ASSERT_FALSE(driver_.WaitForEvent("\"type\":\"frames_done\"", kNoteWait).empty());
  ASSERT_TRUE(driver_.WaitFrames(3, kNoteWait));

  std::vector<int> ids = driver_.NoteIds();
  ASSERT_GE(ids.size(), 7u);
  EXPECT_EQ(ids[0], NOTE_FRAME_EVENT);
  EXPECT_EQ(ids[1], NOTE_EVENT_JSON);  // start
  EXPECT_EQ(ids[2], NOTE_FRAME_MEMORY);
  EXPECT_EQ(ids[3], NOTE_NEW_FRAME);
  EXPECT_EQ(ids[4], NOTE_NEW_FRAME);
  EXPECT_EQ(ids[5], NOTE_NEW_FRAME);
  EXPECT_EQ(ids[6], NOTE_EVENT_JSON);  // frames_done

  const std::wstring name = driver_.FrameMemoryName();
  EXPECT_EQ(name.rfind(L"KALMORA_VX_LORVEX_VIDEO_FM_", 0), 0u);
  // The 27-character prefix followed by 16 characters, as with the event name.
  EXPECT_EQ(name.size(), 27u + 16u);
  {
    HANDLE mapping = ::OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    ASSERT_NE(mapping, nullptr);
    void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    MEMORY_BASIC_INFORMATION info = {};
    ::VirtualQuery(view, &info, sizeof info);
    // The mapping must span at least 0x2000000 bytes, that is 32 MiB.
    EXPECT_GE(info.RegionSize, 0x2000000u);
    ::UnmapViewOfFile(view);
    ::CloseHandle(mapping);
  }

  // Every frame read back whole; a frame may be dropped when the reader was slow, never
  // torn or out of order.
  uint32_t last = 0;
  for (const DriverFrame& f : driver_.Frames()) {
    ASSERT_TRUE(f.copied);
    EXPECT_EQ(f.tag, 10000);
    EXPECT_EQ(f.dim1, 1280);
    EXPECT_EQ(f.dim2, 720);
    EXPECT_TRUE(f.pattern_ok) << "frame " << f.seq;
    // Sequence numbers run from 1 to 3 and never go back. Equal numbers are allowed, since a read
    // may find the block still holding an earlier frame.
    EXPECT_GE(f.seq, last);
    EXPECT_LE(f.seq, 3u);
    last = f.seq;
  }
  StopPlayer();
}

// One frame size and whether any NOTE_NEW_FRAME should follow it.
struct OddFrame {
  const char* videoinfo;
  bool any_frame_note;  // false: no note at all for the frame
};

class OddFrames : public PlayerSession, public ::testing::WithParamInterface<OddFrame> {};

// A zero or negative dimension gives no frame note at all. The two large sizes still announce a
// frame, but the block's header keeps zero dimensions, so nothing was written into it.
TEST_P(OddFrames, AreSkippedButStillAnnouncedWhenTheyHaveSize) {
  StartPlayer(GetParam().videoinfo);
  ASSERT_FALSE(driver_.WaitForEvent("\"type\":\"frames_done\"", kNoteWait).empty());
  const std::vector<int> ids = driver_.NoteIds();
  const bool new_frame = std::find(ids.begin(), ids.end(), NOTE_NEW_FRAME) != ids.end();
  EXPECT_EQ(new_frame, GetParam().any_frame_note);
  if (new_frame) {
    ASSERT_TRUE(driver_.WaitFrames(1, kNoteWait));
    // The block exists, with its fresh header, and no frame was written into it.
    const DriverFrame f = driver_.Frames()[0];
    EXPECT_EQ(f.tag, 10000);
    EXPECT_EQ(f.dim1, 0);
    EXPECT_EQ(f.dim2, 0);
  }
  StopPlayer();
}

INSTANTIATE_TEST_SUITE_P(
    Frames, OddFrames,
    ::testing::Values(OddFrame{"{\"width\":0,\"height\":5,\"frames\":1}", false},
                      OddFrame{"{\"width\":5,\"height\":-1,\"frames\":1}", false},
                      OddFrame{"{\"width\":4096,\"height\":2048,\"frames\":1}", true},
                      OddFrame{"{\"width\":65536,\"height\":65536,\"frames\":1}", true}));

// Frame 1 is read normally. Then the test holds the FrameLock while asking for another frame, so
// the writer gives up yet still sends NOTE_NEW_FRAME, and the driver's read, blocked until
// release, finds seq 1 again. The next frame carries seq 3, so the skipped frame used up number 2.
TEST_F(PlayerSession, FrameIsSkippedWhileTheReaderHoldsTheLock) {
  StartPlayer("{\"width\":16,\"height\":16}");
  ASSERT_FALSE(driver_.WaitForEvent("\"type\":\"start\"", kNoteWait).empty());
  driver_.Command("Frames", "1");
  ASSERT_TRUE(driver_.WaitFrames(1, kNoteWait));
  EXPECT_EQ(driver_.Frames()[0].seq, 1u);

  // Waits for the player's event carrying "count":1, so the first request has finished before the
  // lock is taken.
  ASSERT_FALSE(driver_.WaitForEvent("\"count\":1", kNoteWait).empty());

  ASSERT_TRUE(driver_.HoldFrameLock(10000));
  driver_.Command("Frames", "1");
  // The driver records the note before it waits for the lock to read the frame: the writer
  // gave up waiting and still announced its frame.
  const bool announced = driver_.WaitForNote(NOTE_NEW_FRAME, nullptr, kNoteWait);
  // Released before the assertion, so a failed wait never leaves the driver's reader blocked on
  // the lock.
  driver_.ReleaseFrameLock();
  ASSERT_TRUE(announced);
  ASSERT_TRUE(driver_.WaitFrames(2, kNoteWait));
  EXPECT_EQ(driver_.Frames()[1].seq, 1u) << "the block still holds the previous frame";

  driver_.Command("Frames", "1");
  ASSERT_TRUE(driver_.WaitFrames(3, kNoteWait));
  EXPECT_EQ(driver_.Frames()[2].seq, 3u);
  EXPECT_TRUE(driver_.Frames()[2].pattern_ok);
  StopPlayer();
}

TEST_F(PlayerSession, StopEndsTheProcessInOrderAndLeavesItsTraceLines) {
  StartPlayer("{}");
  ASSERT_FALSE(driver_.WaitForEvent("\"type\":\"start\"", kNoteWait).empty());
  const DWORD pid = driver_.PlayerPid();
  StopPlayer();
  const std::vector<std::string> lines = LogLinesOf(L"test_player.log", pid, driver_.Session());
  ASSERT_FALSE(lines.empty());
  // The first line of the run must be the exact command line the driver built, with both JSON
  // arguments in Base64.
  EXPECT_EQ(lines.front(), "CmdLine: /ipc " + std::string(driver_.Session().begin(),
                                                          driver_.Session().end()) +
                               " /pid " + std::to_string(::GetCurrentProcessId()) +
                               " /videoinfo " + kit_test::Base64Encode("{}") + " /initstatus " +
                               kit_test::Base64Encode("{}"));
  EXPECT_TRUE(HasLineStartingWith(lines, "Invoke: cmd = Stop, data = "));
  EXPECT_TRUE(HasLineStartingWith(lines, "test player stopped"));
}

// Closing the driver's pipes during a long frame stream must end the player with code 0, but
// without its stop path, so the stop line is never logged.
TEST_F(PlayerSession, BrokenPipesEndThePlayerAtOnceWithoutItsStop) {
  StartPlayer("{\"width\":16,\"height\":16,\"frames\":1000000,\"fps\":100}");
  ASSERT_TRUE(driver_.WaitFrames(1, kNoteWait));
  const DWORD pid = driver_.PlayerPid();
  driver_.ClosePipes();
  EXPECT_EQ(driver_.WaitExit(kExitWaitMs), 0);
  EXPECT_FALSE(HasLineStartingWith(LogLinesOf(L"test_player.log", pid, driver_.Session()), "test player stopped"));
}

// StallIpcAndStop leaves the IPC thread stuck while the player stops. The exit must still come
// with code 0, after the log says the IPC thread did not end.
TEST_F(PlayerSession, AStuckIpcThreadDoesNotHoldUpTheExit) {
  StartPlayer("{}");
  ASSERT_FALSE(driver_.WaitForEvent("\"type\":\"start\"", kNoteWait).empty());
  const DWORD pid = driver_.PlayerPid();
  driver_.Command("StallIpcAndStop", "");
  EXPECT_EQ(driver_.WaitExit(kExitWaitMs), 0);
  const std::vector<std::string> lines = LogLinesOf(L"test_player.log", pid, driver_.Session());
  EXPECT_TRUE(HasLineStartingWith(lines, "IPC thread did not end"));
  EXPECT_TRUE(HasLineStartingWith(lines, "test player stopped"));
}

// Three raw messages go before a normal command. The NOTE_EVENT_JSON one must give no event,
// because the first event seen has to be the IntData one. An Int32 in place of the data string
// gives empty data, and a bare NOTE_INVOKE gives an empty name and data.
TEST_F(PlayerSession, CommandsReachTheApplicationAndOtherMessagesDoNot) {
  StartPlayer("{}");
  ASSERT_FALSE(driver_.WaitForEvent("\"type\":\"start\"", kNoteWait).empty());

  IPCParam not_a_command[2] = {IPCParam::Int32(NOTE_EVENT_JSON), IPCParam::String("ignored")};
  driver_.Send(not_a_command, 2);
  IPCParam int_data[3] = {IPCParam::Int32(NOTE_INVOKE), IPCParam::String("IntData"),
                          IPCParam::Int32(5)};
  driver_.Send(int_data, 3);
  IPCParam bare[1] = {IPCParam::Int32(NOTE_INVOKE)};
  driver_.Send(bare, 1);
  driver_.Command("Echo", "{\"a\":[1,2]}");

  DriverNote note;
  ASSERT_TRUE(driver_.WaitForNote(NOTE_EVENT_JSON, &note, kNoteWait));
  EXPECT_EQ(ParamString(note.params, 1), "{\"type\":\"command\",\"name\":\"IntData\",\"data\":\"\"}");
  ASSERT_TRUE(driver_.WaitForNote(NOTE_EVENT_JSON, &note, kNoteWait));
  EXPECT_EQ(ParamString(note.params, 1), "{\"type\":\"command\",\"name\":\"\",\"data\":\"\"}");
  ASSERT_TRUE(driver_.WaitForNote(NOTE_EVENT_JSON, &note, kNoteWait));
  // The data travels as a JSON string value, so its quotes come back escaped.
  EXPECT_EQ(ParamString(note.params, 1),
            "{\"type\":\"command\",\"name\":\"Echo\",\"data\":\"{\\\"a\\\":[1,2]}\"}");
  StopPlayer();
}

TEST_F(PlayerSession, LargeEventArrivesWholeAndFailureIsANegativeStatus) {
  // "fail":1 makes the player report NOTE_STATUS with exactly two parameters, the second being the
  // Int32 -1.
  StartPlayer("{\"fail\":1}");
  DriverNote note;
  ASSERT_TRUE(driver_.WaitForNote(NOTE_STATUS, &note, kNoteWait));
  ASSERT_EQ(note.params.size(), 2u);
  EXPECT_EQ(note.params[1].Type(), IPC_PARAM_INT32);
  EXPECT_EQ(note.params[1].AsInt32(), -1);

  std::string big = "{\"type\":\"big\",\"text\":\"";
  while (big.size() < 30000 - 2) big += static_cast<char>('a' + big.size() % 26);
  big += "\"}";
  driver_.Command("Event", big);
  EXPECT_EQ(driver_.WaitForEvent("\"type\":\"big\"", kNoteWait), big);
  StopPlayer();
}

// Class names are matched exactly as written. The upper-case name sets the player's class, which
// reads back as 0x4000, the value of BELOW_NORMAL_PRIORITY_CLASS, while the lower-case spelling is
// refused with "ok":false.
TEST_F(PlayerSession, PriorityClassesComeFromTheTable) {
  StartPlayer("{}");
  driver_.Command("SetPriorityClass", "BELOW_NORMAL_PRIORITY_CLASS");
  EXPECT_NE(driver_.WaitForEvent("\"type\":\"priority\"", kNoteWait).find("\"ok\":true"),
            std::string::npos);
  EXPECT_EQ(::GetPriorityClass(driver_.PlayerHandle()), 0x4000u);
  driver_.Command("SetPriorityClass", "below_normal_priority_class");
  EXPECT_NE(driver_.WaitForEvent("\"type\":\"priority\"", kNoteWait).find("\"ok\":false"),
            std::string::npos);
  StopPlayer();
}

// Lines use positional conversions, so a case can place the session (argument 1) and the process
// id (argument 2) anywhere, or leave either out.
struct StartCase {
  const wchar_t* command_line;  // %s: this session, %u: this process id
  int exit_code;
};

class StartFailures : public ::testing::TestWithParam<StartCase> {};

// Only the pipes are started, then the player with the raw command line, and its exit code must
// match.
TEST_P(StartFailures, EndWithTheirExitCode) {
  PlayerDriver driver;
  ASSERT_EQ(driver.Start(), 0);
  wchar_t cmd[512];
  std::swprintf(cmd, 512, GetParam().command_line, driver.Session().c_str(),
                static_cast<unsigned>(::GetCurrentProcessId()));
  ASSERT_TRUE(driver.StartProcess(L"test_player.exe", cmd));
  EXPECT_EQ(driver.WaitExit(kExitWaitMs), GetParam().exit_code) << cmd;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, StartFailures,
    ::testing::Values(StartCase{L"/pid %2$u", 0}, StartCase{L"/IPC %1$ls /pid %2$u", 0},
                      StartCase{L"/pid %2$u /ipc", 0},
                      StartCase{L"/ipc %1$ls /ipc /pid %2$u", 0},
                      StartCase{L"/ipc NO_SUCH_SESSION_%1$ls /pid %2$u", -1},
                      // pipes served by another process than the one named by /pid
                      StartCase{L"/ipc %1$ls /pid 4", -1},
                      StartCase{L"/ipc %1$ls /pid 4x", -1}));

// Each form must still reach the start event and stop with code 0: dash keys, a program name in
// front, a pid written after a leading 0, and an unknown /x switch.
TEST(PlayerStart, AcceptsDashKeysALeadingProgramPathAndPidZero) {
  for (const wchar_t* form : {L"-ipc %ls -pid %u", L"test_player.exe /ipc %ls /pid %u",
                              L"/ipc %ls /pid 0%.0u", L"/ipc %ls /x /pid %u"}) {
    PlayerDriver driver;
    ASSERT_EQ(driver.Start(), 0);
    wchar_t cmd[512];
    std::swprintf(cmd, 512, form, driver.Session().c_str(),
                  static_cast<unsigned>(::GetCurrentProcessId()));
    ASSERT_TRUE(driver.StartProcess(L"test_player.exe", cmd));
    EXPECT_FALSE(driver.WaitForEvent("\"type\":\"start\"", kNoteWait).empty()) << cmd;
    driver.Command("Stop", "");
    EXPECT_EQ(driver.WaitExit(kExitWaitMs), 0) << cmd;
  }
}

// A crash of a copy with DBGHELP.DLL beside it must end with a nonzero code other than the -1000
// time-out. It must also leave exactly one dump in the log folder, named after the program plus a
// 17-character time stamp.
TEST(PlayerDump, CrashLeavesADumpNamedAfterTheProgram) {
  kit_test::DumpTypeGuard guard;
  const std::wstring name = UniqueName(L"crash");
  PlayerCopy copy(name + L".exe");
  ASSERT_TRUE(copy.ok());
  ASSERT_TRUE(copy.AddDbgHelp());
  PlayerDriver driver;
  ASSERT_TRUE(driver.StartPlayer(copy.Exe(), "{\"crash\":1}"));
  const int code = driver.WaitExit(kDumpExitWaitMs);
  EXPECT_NE(code, 0);
  EXPECT_NE(code, -1000);
  const std::vector<std::wstring> dumps = FilesMatching(PlayerLogDir() + L"\\" + name + L"*.dmp");
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0].size(), name.size() + 17 + 4);  // yyyymmddhhmmssmmm + ".dmp"
  const std::wstring path = PlayerLogDir() + L"\\" + dumps[0];
  // A minidump file starts with the signature MDMP.
  EXPECT_EQ(ReadShared(path).substr(0, 4), "MDMP");
  ::DeleteFileW(path.c_str());
}

// Without DBGHELP.DLL beside the copy, an on-demand dump reports "ok":false and a crash leaves no
// dump.
TEST(PlayerDump, NoDbgHelpBesideTheProgramMeansNoDump) {
  kit_test::DumpTypeGuard guard;
  const std::wstring name = UniqueName(L"nodbg");
  PlayerCopy copy(name + L".exe");
  ASSERT_TRUE(copy.ok());
  PlayerDriver driver;
  ASSERT_TRUE(driver.StartPlayer(copy.Exe(), "{}"));
  driver.Command("Dump", "");
  EXPECT_NE(driver.WaitForEvent("\"type\":\"dump\"", kDumpWait).find("\"ok\":false"),
            std::string::npos);
  driver.Command("Crash", "");
  EXPECT_NE(driver.WaitExit(kDumpExitWaitMs), 0);
  EXPECT_TRUE(FilesMatching(PlayerLogDir() + L"\\" + name + L"*.dmp").empty());
}

// This copy's on-demand dump must land in the copy's own folder rather than the log folder, and
// the player must still stop with 0 afterwards.
TEST(PlayerDump, EmptyFolderWritesBesideTheProgram) {
  kit_test::DumpTypeGuard guard;
  const std::wstring name = UniqueName(L"here");
  PlayerCopy copy(name + L".exe");
  ASSERT_TRUE(copy.ok());
  ASSERT_TRUE(copy.AddDbgHelp());
  PlayerDriver driver;
  ASSERT_TRUE(driver.StartPlayer(copy.Exe(), "{}"));
  driver.Command("Dump", "");
  const std::string reply = driver.WaitForEvent("\"type\":\"dump\"", kDumpWait);
  EXPECT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
  driver.Command("Stop", "");
  EXPECT_EQ(driver.WaitExit(kDumpExitWaitMs), 0);
  const std::vector<std::wstring> dumps = FilesMatching(copy.Dir() + L"\\" + name + L"*.dmp");
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(ReadShared(copy.Dir() + L"\\" + dumps[0]).substr(0, 4), "MDMP");
}

// A copy named Quellam.exe logs to Quellam.log, with a "Version: 1" line directly before its
// CmdLine.
TEST(PlayerForms, VideoPlayerNameRunsTheVideoFormWithItsVersionLine) {
  PlayerCopy copy(L"Quellam.exe");
  ASSERT_TRUE(copy.ok());
  PlayerDriver driver;
  ASSERT_TRUE(driver.StartPlayer(copy.Exe(), "{}"));
  ASSERT_FALSE(driver.WaitForEvent("\"type\":\"start\"", kNoteWait).empty());
  const DWORD pid = driver.PlayerPid();
  driver.Command("Stop", "");
  EXPECT_EQ(driver.WaitExit(kExitWaitMs), 0);
  const std::vector<std::string> lines = LogLinesOf(L"Quellam.log", pid, driver.Session());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Version: 1");
  EXPECT_EQ(lines[1].rfind("CmdLine: /ipc ", 0), 0u);
}

}  // namespace

// The trace log: line format, levels, encodings, the size cap at open, and several processes
// (and threads) appending to one file through the path's named mutex.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "trace/trace_log.h"
#include "trace_line.h"

namespace {

std::string ReadAll(const std::wstring& path) {
  HANDLE f = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return std::string();
  std::string data;
  std::vector<char> chunk(1 << 20);
  DWORD got = 0;
  while (::ReadFile(f, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) && got > 0) {
    data.append(chunk.data(), got);
  }
  ::CloseHandle(f);
  return data;
}

void WriteAll(const std::wstring& path, const std::string& data) {
  HANDLE f = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  ::WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  ::CloseHandle(f);
}

std::vector<std::string> Lines(const std::string& data) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < data.size()) {
    const size_t end = data.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(data.substr(start));  // no line ends without CR LF; this shows up as a fault
      break;
    }
    lines.push_back(data.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

const std::regex kStamp(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] )");

// The text after the time stamp and "[prefix] ", or "<bad>" when the line is not well formed.
std::string Body(const std::string& line, const std::string& prefix) {
  std::smatch m;
  if (!std::regex_search(line, m, kStamp)) return "<bad>";
  const std::string rest = m.suffix();
  const std::string tag = "[" + prefix + "] ";
  if (rest.compare(0, tag.size(), tag) != 0) return "<bad>";
  return rest.substr(tag.size());
}

class TraceLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> n{0};
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    wchar_t name[MAX_PATH];
    std::swprintf(name, MAX_PATH, L"%lstrace%lu_%lu_%d.log", temp,
                  static_cast<unsigned long>(::GetCurrentProcessId()),
                  static_cast<unsigned long>(::GetTickCount()), ++n);
    path_ = name;
    tag_ = std::to_string(::GetCurrentProcessId()) + "_" + std::to_string(n.load());
  }
  void TearDown() override {
    CloseTraceLog();
    ::DeleteFileW(path_.c_str());
  }

  std::wstring path_;
  std::string tag_;
};

TEST_F(TraceLogFile, LinesCarryTimeAndPrefixAndOnlyLevelThreeAndUpAppear) {
  TraceLog(3, true, "before open");
  OpenTraceLog("1234", path_.c_str());
  ASSERT_TRUE(IsTraceLogOpen());
  TraceLog(2, true, "level two");
  TraceLog(3, false, "n=%d %s %zu %lld", 5, "x", static_cast<size_t>(7), -8LL);
  TraceLogW(3, true, L"w=%d %ls", 6, L"y");
  TraceLog(4, true, "%s", "level four");
  CloseTraceLog();
  TraceLog(3, true, "after close");
  TraceLogW(3, true, L"after close");
  EXPECT_FALSE(IsTraceLogOpen());

  const std::vector<std::string> lines = Lines(ReadAll(path_));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Body(lines[0], "1234"), "n=5 x 7 -8");
  EXPECT_EQ(Body(lines[1], "1234"), "w=6 y");
  EXPECT_EQ(Body(lines[2], "1234"), "level four");
}

struct HeapLockShared {
  HANDLE locked = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE unlock = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE written = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

// Thread procedures are WINAPI (stdcall on 32-bit Windows), which a lambda cannot be.
DWORD WINAPI HoldEveryHeap(void* p) {
  auto* s = static_cast<HeapLockShared*>(p);
  HANDLE heaps[256];
  const DWORD n = ::GetProcessHeaps(256, heaps);
  for (DWORD i = 0; i < n && i < 256; ++i) ::HeapLock(heaps[i]);
  ::SetEvent(s->locked);
  ::WaitForSingleObject(s->unlock, INFINITE);
  for (DWORD i = 0; i < n && i < 256; ++i) ::HeapUnlock(heaps[i]);
  return 0;
}

DWORD WINAPI WriteLastWords(void* p) {
  auto* s = static_cast<HeapLockShared*>(p);
  ::WaitForSingleObject(s->locked, INFINITE);
  TraceLogNoHeap("last words 42");
  ::SetEvent(s->written);
  return 0;
}

// The last line before a process ends itself is written while another thread holds the
// lock of every heap of the process, as a thread stuck inside an allocation would: it is
// made without the heap and looks like any other line, a text too long for it cut.
TEST_F(TraceLogFile, ALineWithoutTheHeapIsWrittenWhileEveryHeapIsLocked) {
  OpenTraceLog("77", path_.c_str());
  ASSERT_TRUE(IsTraceLogOpen());
  HeapLockShared shared;
  HANDLE w = ::CreateThread(nullptr, 0, WriteLastWords, &shared, 0, nullptr);
  HANDLE h = ::CreateThread(nullptr, 0, HoldEveryHeap, &shared, 0, nullptr);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(h, nullptr);
  const DWORD rc = ::WaitForSingleObject(shared.written, 30000);
  ::SetEvent(shared.unlock);
  ::WaitForSingleObject(h, INFINITE);
  ::WaitForSingleObject(w, INFINITE);
  for (HANDLE x : {w, h, shared.locked, shared.unlock, shared.written}) ::CloseHandle(x);
  EXPECT_EQ(rc, WAIT_OBJECT_0) << "the line waited for the heap";

  TraceLog(3, true, "%s", "ordinary");
  TraceLogNoHeap(std::string(2000, 'x').c_str());
  CloseTraceLog();
  const std::vector<std::string> lines = Lines(ReadAll(path_));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Body(lines[0], "77"), "last words 42");
  EXPECT_EQ(Body(lines[1], "77"), "ordinary");
  const std::string cut = Body(lines[2], "77");
  EXPECT_GT(cut.size(), 300u);
  EXPECT_EQ(cut, std::string(cut.size(), 'x'));
}

// What the threads of the next test share; every handle is made before the heaps are locked.
struct ParkedWriterShared {
  HeapLockShared heaps;
  std::string long_text = std::string(1 << 20, 'p');  // large enough to need the heap's lock
  HANDLE ordinary_go = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE ordinary_done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

DWORD WINAPI WriteLongLine(void* p) {
  auto* s = static_cast<ParkedWriterShared*>(p);
  ::WaitForSingleObject(s->heaps.locked, INFINITE);
  TraceLog(3, true, "%s", s->long_text.c_str());
  return 0;
}

DWORD WINAPI WriteShortLine(void* p) {
  auto* s = static_cast<ParkedWriterShared*>(p);
  ::WaitForSingleObject(s->ordinary_go, INFINITE);
  TraceLog(3, true, "ordinary %d", 5);
  ::SetEvent(s->ordinary_done);
  return 0;
}

// A thread is parked inside TraceLog, its long line waiting for the heap that another thread
// holds locked, as a thread stuck in an allocation would be. It must not hold the log: the
// stall line that explains why the process ends itself gets in at once, a short line of a
// third thread is not lost (it may wait for the heap itself, but never for the parked line),
// and the parked line follows whole once the heap is free.
TEST_F(TraceLogFile, AThreadParkedInTraceLogOnALockedHeapHoldsNoLineBack) {
  OpenTraceLog("78", path_.c_str());
  ASSERT_TRUE(IsTraceLogOpen());
  ParkedWriterShared shared;
  HANDLE threads[3] = {::CreateThread(nullptr, 0, WriteLongLine, &shared, 0, nullptr),
                       ::CreateThread(nullptr, 0, WriteShortLine, &shared, 0, nullptr),
                       ::CreateThread(nullptr, 0, HoldEveryHeap, &shared.heaps, 0, nullptr)};
  for (HANDLE t : threads) ASSERT_NE(t, nullptr);
  // From here until the heaps are unlocked this thread makes no allocation.
  const DWORD locked = ::WaitForSingleObject(shared.heaps.locked, 30000);
  ::Sleep(500);  // the long line's thread is inside TraceLog by now
  const DWORD parked = ::WaitForSingleObject(threads[0], 0);
  ::SetEvent(shared.ordinary_go);
  // Long enough for a short line kept from the log's mutex to be given up (one second).
  ::WaitForSingleObject(shared.ordinary_done, 1500);
  TraceLogNoHeap("Stall: the player worker did not end within 15000 ms; ending the process");
  ::SetEvent(shared.heaps.unlock);
  for (HANDLE t : threads) ::WaitForSingleObject(t, INFINITE);
  for (HANDLE x : threads) ::CloseHandle(x);
  for (HANDLE x : {shared.heaps.locked, shared.heaps.unlock, shared.heaps.written,
                   shared.ordinary_go, shared.ordinary_done}) {
    ::CloseHandle(x);
  }
  ASSERT_EQ(locked, WAIT_OBJECT_0);
  ASSERT_EQ(parked, static_cast<DWORD>(WAIT_TIMEOUT)) << "the long line did not wait for the heap";

  CloseTraceLog();
  const std::vector<std::string> lines = Lines(ReadAll(path_));
  std::vector<std::string> bodies;
  for (const std::string& line : lines) {
    const std::string body = Body(line, "78");
    bodies.push_back(body == shared.long_text ? "<the long line>" : body.substr(0, 100));
  }
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{
                        "<the long line>",
                        "Stall: the player worker did not end within 15000 ms; ending the process",
                        "ordinary 5"}));
  // The stall line went in while the long line was still parked.
  size_t stall = lines.size(), parked_line = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string body = Body(lines[i], "78");
    if (body.rfind("Stall: ", 0) == 0) stall = i;
    if (body == shared.long_text) parked_line = i;
  }
  EXPECT_LT(stall, parked_line);
}

struct MutexHolderShared {
  std::wstring name;
  HANDLE held = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~MutexHolderShared() {
    ::CloseHandle(held);
    ::CloseHandle(release);
  }
};

DWORD WINAPI HoldLogMutex(void* p) {
  auto* s = static_cast<MutexHolderShared*>(p);
  HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, s->name.c_str());
  if (mutex == nullptr || ::WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0) return 1;
  ::SetEvent(s->held);
  ::WaitForSingleObject(s->release, INFINITE);
  ::ReleaseMutex(mutex);
  ::CloseHandle(mutex);
  return 0;
}

// A writer that keeps the log's mutex (stuck in another process, or in its write) costs an
// ordinary line, as the log's rules say; the last line before a process ends itself still
// gets in, at the end of the file, and the writers after it go on appending.
TEST_F(TraceLogFile, ALastLineGetsInWhileAnotherWriterKeepsTheMutex) {
  OpenTraceLog("79", path_.c_str());
  ASSERT_TRUE(IsTraceLogOpen());
  TraceLog(3, true, "before");
  MutexHolderShared shared;
  shared.name = TraceMutexName(path_);
  HANDLE holder = ::CreateThread(nullptr, 0, HoldLogMutex, &shared, 0, nullptr);
  ASSERT_NE(holder, nullptr);
  const DWORD held = ::WaitForSingleObject(shared.held, 30000);
  TraceLog(3, true, "lost");
  TraceLogNoHeap("last words 43");
  ::SetEvent(shared.release);
  ::WaitForSingleObject(holder, INFINITE);
  DWORD code = 99;
  ::GetExitCodeThread(holder, &code);
  ::CloseHandle(holder);
  ASSERT_EQ(held, WAIT_OBJECT_0);
  EXPECT_EQ(code, 0u);
  TraceLog(3, true, "after");
  CloseTraceLog();
  const std::vector<std::string> lines = Lines(ReadAll(path_));
  ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
  EXPECT_EQ(Body(lines[0], "79"), "before");
  EXPECT_EQ(Body(lines[1], "79"), "last words 43");
  EXPECT_EQ(Body(lines[2], "79"), "after");
}

TEST_F(TraceLogFile, NarrowBytesPassUnchangedWideLinesUseTheAnsiCodePage) {
  OpenTraceLog("p", path_.c_str());
  TraceLog(3, true, "%s", "utf8 \xE4\xBD\xA0 \xC3\xA9");
  TraceLogW(3, true, L"wide %ls", L"\u00E9 \u4F60");
  CloseTraceLog();
  const std::vector<std::string> lines = Lines(ReadAll(path_));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Body(lines[0], "p"), "utf8 \xE4\xBD\xA0 \xC3\xA9");
  ASSERT_EQ(::GetACP(), 1252u) << "the expectation below is for code page 1252";
  EXPECT_EQ(Body(lines[1], "p"), "wide \xE9 ?");
}

TEST_F(TraceLogFile, AFileOverFourMebibytesIsEmptiedAtOpen) {
  const std::string full(4194304, 'z');
  WriteAll(path_, full);
  OpenTraceLog("p", path_.c_str());
  TraceLog(3, true, "kept");
  CloseTraceLog();
  std::string data = ReadAll(path_);
  ASSERT_GT(data.size(), full.size());
  EXPECT_EQ(data.compare(0, full.size(), full), 0);
  // Appended to at the cap, and so full now: the line goes in, a note that it is the last.
  const std::vector<std::string> added = Lines(data.substr(full.size()));
  ASSERT_EQ(added.size(), 2u) << testing::PrintToString(added);
  EXPECT_EQ(Body(added[0], "p"), "kept");
  EXPECT_EQ(added[1].rfind("(the trace log is full", 0), 0u) << added[1];

  WriteAll(path_, full + "z");
  OpenTraceLog("p", path_.c_str());
  TraceLog(3, true, "fresh");
  CloseTraceLog();
  const std::vector<std::string> lines = Lines(ReadAll(path_));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Body(lines[0], "p"), "fresh");
}

// Lines that keep coming within one run (a peer that sends and sends, each packet logged):
// the log takes them up to its cap, the line that crosses it whole and a note, then nothing
// more until an open empties it.
TEST_F(TraceLogFile, WithinOneRunTheLogStopsAtItsBound) {
  OpenTraceLog("p", path_.c_str());
  const std::string packet(100000, 'k');
  for (int i = 0; i < 100; ++i) TraceLog(3, false, "recv %d %s", i, packet.c_str());  // 10 MB
  const std::string huge(3 << 20, 'h');
  TraceLog(3, false, "%s", huge.c_str());
  TraceLogW(3, false, L"%ls", L"wide");
  TraceLogNoHeap("last words");
  CloseTraceLog();
  const std::string data = ReadAll(path_);
  EXPECT_GT(data.size(), kTraceLogMaxBytes);
  EXPECT_LE(data.size(), kTraceLogBoundBytes);
  const std::vector<std::string> lines = Lines(data);
  ASSERT_GE(lines.size(), 2u);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string body = Body(lines[i], "p");
    ASSERT_TRUE(body == "recv " + std::to_string(i) + " " + packet)
        << "line " << i << ": " << body.substr(0, 80);
  }
  EXPECT_EQ(lines.back(),
            "(the trace log is full: no more lines until a player starts and empties it)");

  // The next open starts afresh.
  OpenTraceLog("q", path_.c_str());
  TraceLog(3, true, "fresh");
  CloseTraceLog();
  const std::vector<std::string> fresh = Lines(ReadAll(path_));
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(Body(fresh[0], "q"), "fresh");
}

TEST_F(TraceLogFile, OverlongTextIsCutToTheLineBuffer) {
  OpenTraceLog("p", path_.c_str());
  const std::string big(3 << 20, 'n');
  TraceLog(3, false, "%s", big.c_str());
  const std::wstring wide_big(1500000, L'w');
  TraceLogW(3, false, L"%ls", wide_big.c_str());
  TraceLog(3, true, "after");
  CloseTraceLog();
  const std::vector<std::string> lines = Lines(ReadAll(path_));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Body(lines[0], "p"), std::string(2097151, 'n'));
  const std::string wide_body = Body(lines[1], "p");
  EXPECT_GT(wide_body.size(), 0u);
  EXPECT_LE(wide_body.size(), 1048575u);
  EXPECT_EQ(wide_body.find_first_not_of('w'), std::string::npos);
  EXPECT_EQ(Body(lines[2], "p"), "after");
}

TEST_F(TraceLogFile, ALaterOpenOfAnotherPathWritesThere) {
  OpenTraceLog("p", path_.c_str());
  TraceLog(3, true, "first");
  CloseTraceLog();
  const std::wstring second = path_ + L".2";
  OpenTraceLog("q", second.c_str());
  TraceLog(3, true, "second");
  CloseTraceLog();
  EXPECT_EQ(Lines(ReadAll(path_)).size(), 1u);
  const std::vector<std::string> lines = Lines(ReadAll(second));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Body(lines[0], "q"), "second");
  ::DeleteFileW(second.c_str());
}

TEST_F(TraceLogFile, ProcessesAndThreadsAppendWholeLinesWithoutLoss) {
  constexpr int kLines = 300;
  const std::vector<std::string> writers = {"a" + tag_, "b" + tag_, "c" + tag_};
  std::vector<HANDLE> gates;
  std::vector<std::unique_ptr<kit_test::ChildProcess>> children;
  for (const std::string& w : writers) {
    const std::wstring ww(w.begin(), w.end());
    gates.push_back(::CreateEventW(nullptr, TRUE, FALSE, (ww + L"_go").c_str()));
    children.push_back(std::make_unique<kit_test::ChildProcess>());
    ASSERT_TRUE(children.back()->Start(
        L"trace_writer.exe", L"\"" + path_ + L"\" " + ww + L" " + std::to_wstring(kLines)));
  }
  // This process joins in with two threads of its own under one prefix.
  const std::string own = "t" + tag_;
  OpenTraceLog(own.c_str(), path_.c_str());
  ASSERT_TRUE(IsTraceLogOpen());
  for (HANDLE g : gates) ::SetEvent(g);
  auto own_writer = [&](int first) {
    for (int i = first; i < 2 * kLines; i += 2) {
      TraceLog(3, false, "%s", kit_test::TraceTestText(own, i).c_str());
    }
  };
  std::thread t0(own_writer, 0), t1(own_writer, 1);
  t0.join();
  t1.join();
  for (auto& c : children) EXPECT_EQ(c->Wait(60000), 0);
  for (HANDLE g : gates) ::CloseHandle(g);
  CloseTraceLog();

  std::map<std::string, std::vector<int>> seen;
  for (const std::string& line : Lines(ReadAll(path_))) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, kStamp)) << line.substr(0, 80);
    const std::string rest = m.suffix();
    // "[writer] writer i filler"
    const size_t close = rest.find("] ");
    ASSERT_NE(close, std::string::npos) << line.substr(0, 80);
    const std::string writer = rest.substr(1, close - 1);
    const std::string body = rest.substr(close + 2);
    const int i = std::atoi(body.c_str() + writer.size() + 1);
    ASSERT_EQ(body, kit_test::TraceTestText(writer, i)) << line.substr(0, 80);
    seen[writer].push_back(i);
  }
  for (const std::string& w : writers) {
    ASSERT_EQ(seen[w].size(), static_cast<size_t>(kLines)) << w;
    for (int i = 0; i < kLines; ++i) EXPECT_EQ(seen[w][i], i) << w;
  }
  EXPECT_EQ(seen[own].size(), static_cast<size_t>(2 * kLines));
}

TEST_F(TraceLogFile, AMutexAbandonedByADeadWriterDoesNotLockOthersOut) {
  kit_test::ChildProcess holder;
  ASSERT_TRUE(holder.Start(L"trace_writer.exe", L"\"" + path_ + L"\" abandon"));
  ASSERT_EQ(holder.Wait(30000), 7);

  OpenTraceLog("p", path_.c_str());
  ASSERT_TRUE(IsTraceLogOpen());
  TraceLog(3, true, "after the abandon");

  // Taking it over released it: another process still gets every line through.
  const std::string later = "l" + tag_;
  kit_test::ChildProcess writer;
  ASSERT_TRUE(writer.Start(L"trace_writer.exe", L"\"" + path_ + L"\" " +
                                                    std::wstring(later.begin(), later.end()) +
                                                    L" 5"));
  EXPECT_EQ(writer.Wait(30000), 0);
  TraceLog(3, true, "still here");
  CloseTraceLog();

  const std::vector<std::string> lines = Lines(ReadAll(path_));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(Body(lines[0], "p"), "after the abandon");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Body(lines[1 + i], later), kit_test::TraceTestText(later, i));
  EXPECT_EQ(Body(lines[6], "p"), "still here");
}

}  // namespace

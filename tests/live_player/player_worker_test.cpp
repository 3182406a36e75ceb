// The player worker's loop: timers, delayed and asynchronous calls, their order and thread,
// the parameters' ownership, and the dropping of a destroyed handler's calls.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "live_test_env.h"
#include "player_worker.h"
#include "test_speed.h"
#include "trace/trace_log.h"

namespace {

using live_test::WaitFor;

// Counts live parameters so every test can check that each one was freed exactly once.
std::atomic<int> g_params{0};

class CountedParam : public IAsync_CallbackParam {
 public:
  explicit CountedParam(int v) : value(v) { ++g_params; }
  ~CountedParam() override { --g_params; }
  int value;
};

class Recorder : public IAsyncHandler {
 public:
  void OnAsync(int callId, int code, IAsync_CallbackParam* param) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto* p = static_cast<CountedParam*>(param);
    log_.push_back("async " + std::to_string(code) + " " +
                   (p != nullptr ? std::to_string(p->value) : std::string("-")));
    ids_.push_back(callId);
    threads_.push_back(GetCurrentThreadId());
  }
  void OnTimer(int id) override {
    std::lock_guard<std::mutex> lock(mu_);
    log_.push_back("timer " + std::to_string(id));
    threads_.push_back(GetCurrentThreadId());
  }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
  }
  std::vector<int> Ids() {
    std::lock_guard<std::mutex> lock(mu_);
    return ids_;
  }
  std::vector<DWORD> Threads() {
    std::lock_guard<std::mutex> lock(mu_);
    return threads_;
  }
  size_t Count(const std::string& entry) {
    size_t n = 0;
    for (const auto& e : Log()) n += e == entry;
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> log_;
  std::vector<int> ids_;
  std::vector<DWORD> threads_;
};

// Ends a worker that holds only its owner's run count.
void Finish(PlayerWorker& worker) {
  worker.Quit();
  ASSERT_TRUE(worker.Join(30000));
}

TEST(PlayerWorker, AsyncCallsRunOnTheWorkerInPostingOrder) {
  Recorder r;
  {
    PlayerWorker worker;
    std::thread poster([&] {
      for (int i = 0; i < 50; ++i) worker.PostAsync(&r, 1002, std::make_unique<CountedParam>(i));
    });
    poster.join();
    worker.PostAsync(&r, 1003, nullptr);
    ASSERT_TRUE(WaitFor([&] { return r.Log().size() == 51; }));
    EXPECT_EQ(r.Log().front(), "async 1002 0");
    EXPECT_EQ(r.Log()[49], "async 1002 49");
    EXPECT_EQ(r.Log().back(), "async 1003 -");
    std::vector<int> ids = r.Ids();
    for (size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1);
    for (DWORD t : r.Threads()) EXPECT_EQ(t, GetThreadId(worker.Thread()));
    Finish(worker);
  }
  EXPECT_EQ(g_params.load(), 0);
}

TEST(PlayerWorker, DelayedCallsFireOnceLowerIdFirstAndZeroOnTheNextTurn) {
  Recorder a, b, zero;
  PlayerWorker worker;
  // Long enough for the zero-delay call to run and be seen first on a slow machine (the
  // emulated guest under load); a worker that fired a's call early is caught all the same.
  const int delay = static_cast<int>(kit_test::Scaled(150));
  worker.PostDelayed(delay, &a);
  worker.PostDelayed(delay, &b);  // due together with a's, posted after it
  worker.PostDelayed(0, &zero);
  ASSERT_TRUE(WaitFor([&] { return zero.Log().size() == 1; }, 5000));
  EXPECT_TRUE(a.Log().empty());  // not yet due
  ASSERT_TRUE(WaitFor([&] { return a.Log().size() == 1 && b.Log().size() == 1; }));
  EXPECT_EQ(a.Log()[0], "async 1001 -");
  EXPECT_LT(a.Ids()[0], b.Ids()[0]);
  Sleep(2 * delay);  // a fired call never fires again
  EXPECT_EQ(a.Log().size() + b.Log().size() + zero.Log().size(), 3u);
  Finish(worker);
}

TEST(PlayerWorker, TimersRepeatReplaceAndStop) {
  Recorder r, other;
  PlayerWorker worker;
  worker.SetTimer(&r, 7, 40);
  ASSERT_TRUE(WaitFor([&] { return r.Count("timer 7") >= 3; }));
  // The same id with another handler replaces the entry: r hears no more of it.
  worker.SetTimer(&other, 7, 40);
  size_t before = r.Count("timer 7");
  ASSERT_TRUE(WaitFor([&] { return other.Count("timer 7") >= 2; }));
  EXPECT_LE(r.Count("timer 7"), before + 1);  // at most one firing already under way
  worker.KillTimer(7);
  size_t killed_at = other.Count("timer 7");
  Sleep(200);
  EXPECT_LE(other.Count("timer 7"), killed_at + 1);
  Finish(worker);
}

TEST(PlayerWorker, TimerWaitsAFullPeriodFirst) {
  Recorder r;
  PlayerWorker worker;
  const ULONGLONG set_at = GetTickCount64();
  worker.SetTimer(&r, 1, 300);
  ASSERT_TRUE(WaitFor([&] { return r.Count("timer 1") == 1; }));
  EXPECT_GE(GetTickCount64() - set_at, 290u);  // tick granularity aside, a whole period
  Finish(worker);
}

TEST(PlayerWorker, RemovedHandlerGetsNothingAndItsParamsAreFreed) {
  Recorder gone, kept;
  {
    PlayerWorker worker;
    // Calls queued behind a blocking one: all still pending when the handler goes.
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    struct Blocker : IAsyncHandler {
      HANDLE gate;
      void OnAsync(int, int, IAsync_CallbackParam*) override { WaitForSingleObject(gate, 30000); }
      void OnTimer(int) override {}
    } blocker;
    blocker.gate = gate;
    worker.PostAsync(&blocker, 1, nullptr);
    for (int i = 0; i < 5; ++i) worker.PostAsync(&gone, 1002, std::make_unique<CountedParam>(i));
    worker.PostDelayed(0, &gone);
    worker.SetTimer(&gone, 1004, 1);
    worker.PostAsync(&kept, 1002, std::make_unique<CountedParam>(99));
    worker.RemoveHandler(&gone);
    SetEvent(gate);
    ASSERT_TRUE(WaitFor([&] { return kept.Log().size() == 1; }));
    Sleep(100);
    EXPECT_TRUE(gone.Log().empty());
    EXPECT_EQ(kept.Log()[0], "async 1002 99");
    Finish(worker);
    CloseHandle(gate);
  }
  EXPECT_EQ(g_params.load(), 0);
}

TEST(PlayerWorker, OwnerJoinsAndCommandsLeftAfterTheLoopAreFreed) {
  Recorder r;
  {
    PlayerWorker worker;
    worker.AddRunCount();  // as for a session
    worker.Quit();
    worker.PostAsync(&r, 1002, std::make_unique<CountedParam>(1));
    EXPECT_FALSE(worker.Join(200));  // one count left: still running
    ASSERT_TRUE(WaitFor([&] { return r.Log().size() == 1; }));
    worker.Quit();
    ASSERT_TRUE(worker.Join(30000));
    // Posted after the loop has ended: never run, freed with the worker.
    worker.PostAsync(&r, 1002, std::make_unique<CountedParam>(2));
    worker.SetVolume(0.5f);
    worker.Play("{}");
  }
  EXPECT_EQ(r.Log().size(), 1u);
  EXPECT_EQ(g_params.load(), 0);
}

// The worker alone keeps its session's life: the session holds one run count from the Play
// command that makes it to the Stop command that destroys it, so the owner's Quit does not end
// the loop under a live session, and the Stop after it does.
TEST(PlayerWorker, ItsSessionHoldsARunCountFromPlayToStop) {
  struct CountedSession : WorkerSession {
    explicit CountedSession(std::atomic<int>* alive) : alive_(alive) { ++*alive_; }
    ~CountedSession() override { --*alive_; }
    void Start(const char*) override {}
    void ClosePlayer(const char*) override {}
    void SetVolume(float) override {}
    void SetVbr(const std::string&) override {}
    void Refresh() override {}
    std::atomic<int>* alive_;
  };
  std::atomic<int> alive{0};
  PlayerWorker worker([&](PlayerWorker*) { return std::make_unique<CountedSession>(&alive); });
  worker.Play("{}");
  ASSERT_TRUE(WaitFor([&] { return alive.load() == 1; }));
  worker.Quit();                   // the owner's count
  EXPECT_FALSE(worker.Join(200));  // the session's keeps the loop running
  EXPECT_EQ(alive.load(), 1);
  worker.Stop();
  ASSERT_TRUE(worker.Join(30000));
  EXPECT_EQ(alive.load(), 0);
}

TEST(PlayerWorker, SessionCommandsWithoutASessionDoNothing) {
  // Stop says so in the trace log; the others pass silently.
  const live_test::WorkFolder dir = live_test::MakeWorkFolder("worker_log");
  const std::wstring log = dir.windows + L"worker.log";
  OpenTraceLog("1", log.c_str());
  {
    PlayerWorker worker;
    worker.Stop();
    worker.SetVolume(0.5f);
    worker.SetVbr("hd");
    worker.Refresh();
    Finish(worker);
    EXPECT_EQ(worker.Session(), nullptr);
  }
  CloseTraceLog();
  const std::string stop_err = "] Stop Err: not playing";
  std::vector<std::string> errors;
  for (const std::string& line : live_test::ReadLines(log)) {
    if (line.find("Err") != std::string::npos) errors.push_back(line);
  }
  ASSERT_EQ(errors.size(), 1u) << testing::PrintToString(errors);
  ASSERT_GE(errors[0].size(), stop_err.size());
  EXPECT_EQ(errors[0].substr(errors[0].size() - stop_err.size()), stop_err) << errors[0];
}

// The C runtime keeps rand()'s state per thread, starting from seed 1 (first draw 41): a worker
// that did not seed its own would give every session the same "random" delays.
TEST(PlayerWorker, SeedsItsOwnRandomNumbers) {
  struct Draw : IAsyncHandler {
    std::atomic<int> value{-1};
    void OnAsync(int, int, IAsync_CallbackParam*) override { value = rand(); }
    void OnTimer(int) override {}
  };
  srand(1);
  const int unseeded = rand();
  Draw first, second;
  for (Draw* d : {&first, &second}) {
    PlayerWorker worker;
    worker.PostAsync(d, 1, nullptr);
    ASSERT_TRUE(WaitFor([&] { return d->value.load() >= 0; }));
    Finish(worker);
    Sleep(20);  // another moment, another seed
  }
  EXPECT_FALSE(first.value == unseeded && second.value == unseeded);
  EXPECT_NE(first.value.load(), second.value.load());
}

}  // namespace

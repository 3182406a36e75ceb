// HttpGet against the loopback web-service stand-in, trace reports, and the task service's
// order and threads.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include "http_get.h"
#include "live_test_env.h"
#include "server_config.h"
#include "task_service.h"
#include "trace_report.h"

namespace {

using live_test::WebServiceFake;

constexpr int kCurlCouldNotConnect = 7;
constexpr int kCurlTimedOut = 28;

// A stand-in that comes up after its test stopped waiting for it (a slow machine) ends at once,
// where it would live out its ten minutes holding the test's output open, ctest waiting on it.
TEST(WebServiceFakeStart, AServerItsTestGaveUpOnEnds) {
  WebServiceFake web(0);  // gives up before the server can have started
  ASSERT_FALSE(web.Ok());
  int port = 0;
  ASSERT_TRUE(live_test::WaitFor([&] {
    std::istringstream ports(live_test::ReadText(web.Folder().windows + L"port.txt"));
    return static_cast<bool>(ports >> port);
  }, kit_test::Scaled(60000))) << "the server never started";
  EXPECT_TRUE(live_test::WaitFor([&] { return !live_test::Listening(port); }))
      << "the server on port " << port << " still answers";
}

TEST(HttpGet, AnswersFailuresAndTimeOut) {
  WebServiceFake web;
  ASSERT_TRUE(web.Ok());
  ASSERT_TRUE(web.SetRoutes(R"({"/ok":{"body":"hello"},"/missing":{"status":404,"body":"nf"},)"
                            R"("/slow":{"delay":4,"body":"late"},"/cut":{"close":true}})"));
  const struct {
    std::string url;
    long timeout_s;
    int result;
    int status;
    const char* body;  // "keep": the caller's text stays
  } cases[] = {
      {web.Url("/ok?a=1"), 20, 0, 200, "hello"},
      {web.Url("/missing"), 20, 0, 404, "nf"},  // an error page is a transfer that worked
      {"http://127.0.0.1:" + std::to_string(web.ClosedPort()) + "/x", 20, kCurlCouldNotConnect, 0,
       "keep"},
      {web.Url("/slow"), 1, kCurlTimedOut, 0, "keep"},
  };
  for (const auto& c : cases) {
    std::string body = "keep";
    int status = -1;
    EXPECT_EQ(HttpGet(c.url.c_str(), body, &status, c.timeout_s), c.result) << c.url;
    EXPECT_EQ(status, c.status) << c.url;
    EXPECT_EQ(body, c.body) << c.url;
  }
  std::string body = "keep";
  EXPECT_NE(HttpGet(web.Url("/cut").c_str(), body, nullptr), 0);
  EXPECT_EQ(body, "keep");
}

// Lets requests run again when a test that stopped them ends, however it ends.
struct AllowRequestsAtEnd {
  ~AllowRequestsAtEnd() { AllowWebRequestsForTest(); }
};

// The player's Stop cuts a request short while the server still holds it, and every request
// after it at once, unsent; a thread whose owner gave it a stop flag of its own goes on until
// that flag is raised.
TEST(HttpGet, AStopCutsRequestsShort) {
  WebServiceFake web;
  ASSERT_TRUE(web.Ok());
  ASSERT_TRUE(web.SetRoutes(R"({"/slow":{"delay":15,"body":"late"},"/ok":{"body":"ok"}})"));
  AllowRequestsAtEnd allow;
  struct Request {
    std::string body = "keep";
    int status = -1;
    std::atomic<int> result{-100};
  } plain, own;
  volatile LONG own_stop = 0;
  std::thread plain_thread([&] {
    plain.result = HttpGet(web.Url("/slow?plain").c_str(), plain.body, &plain.status);
  });
  std::thread own_thread([&] {
    CutThreadRequestsWhen(&own_stop);
    own.result = HttpGet(web.Url("/slow?own").c_str(), own.body, &own.status);
  });
  const bool both_sent = web.WaitRequests("/slow", 2, 30000);
  const ULONGLONG cut_at = GetTickCount64();
  CutWebRequestsShort();
  plain_thread.join();
  const ULONGLONG plain_took = GetTickCount64() - cut_at;
  Sleep(300);
  const int own_after_the_stop = own.result;
  InterlockedExchange(&own_stop, 1);
  own_thread.join();
  ASSERT_TRUE(both_sent);
  EXPECT_EQ(plain.result, kHttpCutShort);
  EXPECT_LT(plain_took, 10000u) << "the server's answer came first";
  EXPECT_EQ(plain.body, "keep");
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(own_after_the_stop, -100) << "the thread's own flag was not raised yet";
  EXPECT_EQ(own.result, kHttpCutShort);
  EXPECT_EQ(own.body, "keep");

  std::string body = "keep";
  EXPECT_EQ(HttpGet(web.Url("/ok").c_str(), body, nullptr), kHttpCutShort);
  EXPECT_EQ(body, "keep");
  EXPECT_TRUE(web.RequestsTo("/ok").empty());
  AllowWebRequestsForTest();
  EXPECT_EQ(HttpGet(web.Url("/ok").c_str(), body, nullptr), 0);
  EXPECT_EQ(body, "ok");
}

TEST(HttpGet, ManyThreadsShareTheNameCache) {
  WebServiceFake web;
  ASSERT_TRUE(web.Ok());
  // "localhost" makes every thread go through the shared DNS cache and its locks.
  const std::string url = "http://localhost:" + std::to_string(web.Port()) + "/query?x";
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        std::string body;
        int status = 0;
        if (HttpGet(url.c_str(), body, &status) == 0 && status == 200 && body == "ok") ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 20);
}

TEST(TraceReport, ReachesTheReportUrlEncoded) {
  WebServiceFake web;
  ASSERT_TRUE(web.Ok());
  GetServerConfig().reportUrl = web.Url("/query");
  EXPECT_EQ(SendTraceReport("[TRACE] a=b"), 0);
  std::vector<std::string> got = web.RequestsTo("/query");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("?type=video&t="), std::string::npos) << got[0];
  EXPECT_NE(got[0].find("&content=%5BTRACE%5D%20a%3Db"), std::string::npos) << got[0];

  GetServerConfig().reportUrl = "http://127.0.0.1:" + std::to_string(web.Port()) + "/" +
                                std::string(1100, 'q');
  EXPECT_NE(SendTraceReport("x"), 0);
  EXPECT_EQ(web.Requests().size(), 1u);  // the over-long report was never sent
}

// Records where and in which order Run and OnDone happened.
struct Journal {
  CRITICAL_SECTION lock;
  std::vector<std::string> entries;
  Journal() { InitializeCriticalSection(&lock); }
  ~Journal() { DeleteCriticalSection(&lock); }
  void Add(const std::string& e) {
    EnterCriticalSection(&lock);
    entries.push_back(e);
    LeaveCriticalSection(&lock);
  }
  std::vector<std::string> Get() {
    EnterCriticalSection(&lock);
    auto copy = entries;
    LeaveCriticalSection(&lock);
    return copy;
  }
};

class JournalTask : public Task {
 public:
  JournalTask(Journal* j, std::string name, HANDLE gate = nullptr, std::atomic<int>* alive = nullptr,
              HANDLE started = nullptr)
      : j_(j), name_(std::move(name)), gate_(gate), alive_(alive), started_(started) {
    if (alive_) ++*alive_;
  }
  ~JournalTask() override {
    if (alive_) --*alive_;
  }
  void Run() override {
    if (started_ != nullptr) SetEvent(started_);
    if (gate_ != nullptr) WaitForSingleObject(gate_, 30000);
    j_->Add("run " + name_ + (GetCurrentThreadId() == main_ ? " main" : " task"));
  }
  void OnDone() override {
    j_->Add("done " + name_ + (GetCurrentThreadId() == main_ ? " main" : " task"));
  }

 private:
  Journal* j_;
  std::string name_;
  HANDLE gate_;
  std::atomic<int>* alive_;
  HANDLE started_;
  DWORD main_ = GetCurrentThreadId();
};

// Pumps the test thread's messages until pred holds; false after timeout_ms.
template <typename Pred>
bool PumpUntil(Pred pred, DWORD timeout_ms) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  while (!pred()) {
    if (GetTickCount64() >= deadline) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(5);
  }
  return true;
}

TEST(TaskService, RunsInOrderAndCompletesOnTheMainThread) {
  Journal journal;
  std::atomic<int> alive{0};
  {
    TaskService service(5);
    for (const char* name : {"a", "b", "c"}) {
      Task* t = new JournalTask(&journal, name, nullptr, &alive);
      t->AddRef();
      service.Post(t);
      t->Release();
    }
    ASSERT_TRUE(PumpUntil([&] { return journal.Get().size() == 6; }, 30000));
    std::vector<std::string> runs, dones;
    for (const auto& e : journal.Get()) (e.rfind("run", 0) == 0 ? runs : dones).push_back(e);
    EXPECT_EQ(runs, (std::vector<std::string>{"run a task", "run b task", "run c task"}));
    EXPECT_EQ(dones, (std::vector<std::string>{"done a main", "done b main", "done c main"}));
  }
  EXPECT_EQ(alive.load(), 0);
}

TEST(TaskService, StopFinishesTheRunningTaskAndDropsTheQueue) {
  Journal journal;
  std::atomic<int> alive{0};
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto* service = new TaskService(5);
  for (const char* name : {"a", "b"}) {
    Task* t = new JournalTask(&journal, name, gate, &alive, started);
    t->AddRef();
    service->Post(t);
    t->Release();
  }
  ASSERT_EQ(WaitForSingleObject(started, 30000), WAIT_OBJECT_0);  // "a" is running
  // "a" may end only once the service is being stopped, which the next line starts at once.
  std::thread opener([gate] {
    Sleep(1000);
    SetEvent(gate);
  });
  delete service;  // waits for "a", never runs "b"
  opener.join();
  CloseHandle(gate);
  CloseHandle(started);
  EXPECT_EQ(journal.Get(), (std::vector<std::string>{"run a task"}));
  EXPECT_EQ(alive.load(), 0);  // the completion of "a" and the queued "b" were released
}

// A report the task thread is sending records how its request ended.
class ReportTask : public Task {
 public:
  void Run() override { result = SendTraceReport("[TRACE] slow"); }
  std::atomic<int> result{-100};
};

// The player's Stop leaves the task thread's report alone, so the reports the session posted
// before it still go while the worker and the control link end; stopping the service cuts
// the one in flight short instead of waiting for the server.
TEST(TaskService, StopCutsTheReportInFlightShort) {
  WebServiceFake web;
  ASSERT_TRUE(web.Ok());
  ASSERT_TRUE(web.SetRoutes(R"({"/query":{"delay":15,"body":"late"}})"));
  GetServerConfig().reportUrl = web.Url("/query");
  AllowRequestsAtEnd allow;
  auto* service = new TaskService(5);
  auto* task = new ReportTask;
  task->AddRef();
  service->Post(task);
  const bool sent = web.WaitRequests("/query", 1, 30000);
  CutWebRequestsShort();
  Sleep(300);
  const int after_the_stop = task->result;
  const ULONGLONG stop_at = GetTickCount64();
  delete service;
  const ULONGLONG took = GetTickCount64() - stop_at;
  const int result = task->result;
  task->Release();
  ASSERT_TRUE(sent);
  EXPECT_EQ(after_the_stop, -100);
  EXPECT_EQ(result, kHttpCutShort);
  EXPECT_LT(took, 10000u) << "the service waited for the server's answer";
}

TEST(TaskService, PostingAfterTheServiceIsGoneDoesNothing) {
  Journal journal;
  std::atomic<int> alive{0};
  auto* service = new TaskService(5);
  SetTaskService(service);
  SetTaskService(nullptr);
  delete service;
  Task* t = new JournalTask(&journal, "late", nullptr, &alive);
  t->AddRef();
  EXPECT_FALSE(PostToTaskService(t));
  t->Release();
  EXPECT_EQ(alive.load(), 0);
  EXPECT_TRUE(journal.Get().empty());
}

}  // namespace

// 100,000 asynchronous calls posted from a second thread to the player worker: throughput and
// the latency from post to handler, beside a plain mutex + condition-variable queue doing the
// same. Then 200 isolated calls, each posted once the one before has been handled: the
// latency of a call that finds the consumer idle. The worker polls (10 ms when idle) and takes
// one command per turn of its loop; the plain queue wakes its consumer at once.
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "player_worker.h"

namespace {

constexpr int kCalls = 100000;
constexpr int kIsolated = 200;

double Now() {
  static LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(freq.QuadPart);
}

struct Stamp : IAsync_CallbackParam {
  explicit Stamp(double t) : posted(t) {}
  double posted;
};

struct Result {
  int calls = kCalls;
  double seconds = 0;
  std::vector<double> latency;  // seconds, one per call
};

class Collector : public IAsyncHandler {
 public:
  explicit Collector(Result* r, HANDLE done) : r_(r), done_(done) {}
  void OnAsync(int, int, IAsync_CallbackParam* param) override {
    r_->latency.push_back(Now() - static_cast<Stamp*>(param)->posted);
    if (static_cast<int>(r_->latency.size()) == r_->calls) SetEvent(done_);
  }
  void OnTimer(int) override {}

 private:
  Result* r_;
  HANDLE done_;
};

Result RunWorker() {
  Result r;
  r.latency.reserve(kCalls);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Collector collector(&r, done);
  PlayerWorker worker;
  const double start = Now();
  std::thread poster([&] {
    for (int i = 0; i < kCalls; ++i) {
      worker.PostAsync(&collector, 1002, std::make_unique<Stamp>(Now()));
    }
  });
  poster.join();
  WaitForSingleObject(done, INFINITE);
  r.seconds = Now() - start;
  worker.Quit();
  worker.Join();
  CloseHandle(done);
  return r;
}

// One call at a time, each posted after the previous one was handled.
Result RunWorkerIsolated() {
  Result r;
  r.calls = kIsolated;
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Collector collector(&r, done);
  PlayerWorker worker;
  const double start = Now();
  for (int i = 0; i < kIsolated; ++i) {
    worker.PostAsync(&collector, 1002, std::make_unique<Stamp>(Now()));
    while (static_cast<int>(r.latency.size()) <= i) Sleep(1);
    Sleep(3);  // let the worker fall idle again
  }
  r.seconds = Now() - start;
  worker.Quit();
  worker.Join();
  CloseHandle(done);
  return r;
}

Result RunPlainIsolated() {
  Result r;
  r.calls = kIsolated;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<double> queue;
  std::thread consumer([&] {
    for (int n = 0; n < kIsolated; ++n) {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return !queue.empty(); });
      double posted = queue.front();
      queue.pop_front();
      r.latency.push_back(Now() - posted);
      cv.notify_all();
    }
  });
  const double start = Now();
  for (int i = 0; i < kIsolated; ++i) {
    {
      std::unique_lock<std::mutex> lock(mu);
      queue.push_back(Now());
      cv.notify_all();
      cv.wait(lock, [&] { return static_cast<int>(r.latency.size()) > i; });
    }
    Sleep(3);
  }
  consumer.join();
  r.seconds = Now() - start;
  return r;
}

Result RunPlainQueue() {
  Result r;
  r.latency.reserve(kCalls);
  std::mutex mu;
  std::condition_variable cv;
  std::deque<double> queue;
  const double start = Now();
  std::thread consumer([&] {
    for (int n = 0; n < kCalls; ++n) {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return !queue.empty(); });
      double posted = queue.front();
      queue.pop_front();
      lock.unlock();
      r.latency.push_back(Now() - posted);
    }
  });
  std::thread poster([&] {
    for (int i = 0; i < kCalls; ++i) {
      {
        std::lock_guard<std::mutex> lock(mu);
        queue.push_back(Now());
      }
      cv.notify_one();
    }
  });
  poster.join();
  consumer.join();
  r.seconds = Now() - start;
  return r;
}

void Print(const char* name, Result r) {
  std::sort(r.latency.begin(), r.latency.end());
  auto at = [&](double q) { return r.latency[static_cast<size_t>(q * (r.latency.size() - 1))]; };
  std::printf("%-44s %7d calls in %7.3f s = %9.0f calls/s   latency p50 %9.1f us   p99 %9.1f us\n",
              name, r.calls, r.seconds, r.calls / r.seconds, at(0.50) * 1e6, at(0.99) * 1e6);
}

}  // namespace

int wmain() {
  Print("PlayerWorker::PostAsync, back to back", RunWorker());
  Print("mutex + condition variable, back to back", RunPlainQueue());
  Print("PlayerWorker::PostAsync, isolated", RunWorkerIsolated());
  Print("mutex + condition variable, isolated", RunPlainIsolated());
  return 0;
}

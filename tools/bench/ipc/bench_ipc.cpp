// Throughput and latency of the session pipes, beside a plain pipe carrying the same bytes
// without framing (the limit the protocol can approach).
//
//   bench_ipc                 runs the table (spawns itself as the player end)
//   bench_ipc peer <session>  player end: on "Stream" sends count messages of size bytes;
//                             on "Ping" answers with a time-stamped note
//   bench_ipc raw <name>      plain-pipe peer: streams or echoes raw bytes
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "child_process.h"
#include "ipc/ipc_service.h"

namespace {

// Seconds from the performance counter, with the frequency read once, on the first call; the
// counter is system-wide, so a stamp from the peer process can be subtracted from one taken here.
double Now() {
  static LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  ::QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(freq.QuadPart);
}

// ---- player end ----
class Peer : public IPCService {
 public:
  using IPCService::IPCService;
  // Leaving the loop when the library end goes away lets the child exit, so peer.Wait in RunTable
  // returns.
  void OnDisconnected() override { ::PostQuitMessage(0); }
  // params[1] is the name and params[2] the data; for "Stream" the data is "count size", for
  // example "16384 4062" for the 4096-byte row, where atoi stops at the space and strtoul starts
  // after it.
  int OnInvoke(int, std::vector<IPCParam>& params, IPCParam*) override {
    const std::string name = ParamString(params, 1);
    const std::string data = ParamString(params, 2);
    if (name == "Stream") {
      const size_t space = data.find(' ');
      const int count = std::atoi(data.c_str());
      const size_t size = std::strtoul(data.c_str() + space + 1, nullptr, 10);
      // One pair of params is reused for every Send, so each message carries the same payload of
      // size 'x' characters.
      IPCParam p[2] = {IPCParam::Int32(NOTE_EVENT_JSON), IPCParam::String(std::string(size, 'x'))};
      for (int i = 0; i < count; ++i) Send(p, 2);
    } else if (name == "Ping") {
      char stamp[64];
      // The peer's send time, printed to nanosecond digits, for the one-way latency.
      std::snprintf(stamp, sizeof stamp, "%.9f", Now());
      IPCParam p[2] = {IPCParam::Int32(NOTE_EVENT_JSON), IPCParam::String(stamp)};
      Send(p, 2);
    }
    return 0;
  }
};

int RunPeer(const std::wstring& session) {
  Peer peer(session);
  if (peer.Start() != 0) return 1;
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
  return 0;
}

// ---- library end ----
class Server : public IPCService {
 public:
  // CreateServerPipes makes this end create the session pipes; the peer, built with the default,
  // opens them.
  explicit Server(const std::wstring& name) : IPCService(name, CreateServerPipes) {}
  // Every member is read and written under mu_, and each message wakes any WaitCount waiting on
  // cv_.
  int OnInvoke(int, std::vector<IPCParam>& params, IPCParam*) override {
    std::lock_guard<std::mutex> l(mu_);
    ++count_;
    bytes_ += ParamString(params, 1).size();
    // Only strings under 64 bytes, such as the Ping stamp, are kept, so large Stream payloads are
    // not copied.
    last_ = ParamString(params, 1).size() < 64 ? ParamString(params, 1) : std::string();
    last_time_ = Now();
    cv_.notify_all();
    return 0;
  }
  void WaitCount(long n) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return count_ >= n; });
  }
  // last_ is left as it is; only the counters restart.
  void Reset() {
    std::lock_guard<std::mutex> l(mu_);
    count_ = 0;
    bytes_ = 0;
  }
  std::string Last(double* at) {
    std::lock_guard<std::mutex> l(mu_);
    *at = last_time_;
    return last_;
  }
  // The name and data become params 1 and 2, which Peer::OnInvoke reads.
  void Command(const std::string& name, const std::string& data) {
    IPCParam p[3] = {IPCParam::Int32(NOTE_INVOKE), IPCParam::String(name), IPCParam::String(data)};
    Send(p, 3);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  long count_ = 0;
  size_t bytes_ = 0;
  std::string last_;
  double last_time_ = 0;
};

// ---- plain pipe ----
int RunRawPeer(const std::wstring& name) {
  // The raw protocol is a 16-byte header {count, size}, then either one byte to echo (count 0) or
  // count blocks of size bytes sent back.
  HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  for (;;) {
    unsigned long long hdr[2];  // {count, size}; count 0: echo one byte
    DWORD got = 0;
    // A failed or short read, as when the other end closes the pipe, ends the loop.
    if (!::ReadFile(h, hdr, sizeof hdr, &got, nullptr) || got != sizeof hdr) break;
    if (hdr[0] == 0) {
      char b;
      ::ReadFile(h, &b, 1, &got, nullptr);
      ::WriteFile(h, &b, 1, &got, nullptr);
      continue;
    }
    std::string buf(static_cast<size_t>(hdr[1]), 'x');
    for (unsigned long long i = 0; i < hdr[0]; ++i) {
      size_t off = 0;
      // Written in pieces of at most 64 KiB, advancing by what WriteFile reports as written.
      while (off < buf.size()) {
        DWORD put = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(buf.size() - off, 65536));
        if (!::WriteFile(h, buf.data() + off, want, &put, nullptr)) return 1;
        off += put;
      }
    }
  }
  ::CloseHandle(h);
  return 0;
}

struct RawPipe {
  HANDLE h = INVALID_HANDLE_VALUE;
  kit_test::ChildProcess child;
  bool Open() {
    wchar_t name[80];
    // The process id in the name keeps runs that overlap from opening the same pipe.
    std::swprintf(name, 80, L"\\\\.\\pipe\\KITBENCHRAW%08X", static_cast<unsigned>(::GetCurrentProcessId()));
    // One instance, byte mode, with the same buffer size as the session pipes, so the two compare
    // like with like.
    h = ::CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                           1, kIPCPipeBufferSize, kIPCPipeBufferSize, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    if (!child.Start(L"bench_ipc.exe", std::wstring(L"raw ") + name)) return false;
    ::ConnectNamedPipe(h, nullptr);
    return true;
  }
  // Seconds to receive count * size bytes.
  double Stream(unsigned long long count, unsigned long long size) {
    unsigned long long hdr[2] = {count, size};
    DWORD n = 0;
    // The timing includes writing the header, just as the session time includes the command.
    const double t0 = Now();
    ::WriteFile(h, hdr, sizeof hdr, &n, nullptr);
    std::vector<char> buf(65536);
    unsigned long long left = count * size;
    while (left > 0) {
      if (!::ReadFile(h, buf.data(), static_cast<DWORD>(std::min<unsigned long long>(left, buf.size())), &n, nullptr)) break;
      left -= n;
    }
    return Now() - t0;
  }
  // A count of 0 asks the peer to echo the one byte that follows.
  double RoundTrip() {
    unsigned long long hdr[2] = {0, 0};
    DWORD n = 0;
    char b = 'p';
    const double t0 = Now();
    ::WriteFile(h, hdr, sizeof hdr, &n, nullptr);
    ::WriteFile(h, &b, 1, &n, nullptr);
    ::ReadFile(h, &b, 1, &n, nullptr);
    return Now() - t0;
  }
  ~RawPipe() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

// The upper middle for even counts: of 40 samples, index 20, the 21st smallest.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int RunTable() {
  wchar_t session[64];
  std::swprintf(session, 64, L"KITBENCH%08X", static_cast<unsigned>(::GetCurrentProcessId()));
  Server server(session);
  if (server.Start() != 0) return 1;
  kit_test::ChildProcess peer;
  if (!peer.Start(L"bench_ipc.exe", std::wstring(L"peer ") + session)) return 1;
  RawPipe raw;
  if (!raw.Open()) return 1;

  std::printf("player -> library, back to back (message size = bytes on the wire, framed)\n");
  std::printf("%10s %8s %12s %10s %12s %10s\n", "size", "count", "msgs/s", "MB/s", "raw msgs/s", "raw MB/s");
  const size_t kOverhead = 26 + 8;  // header, id, string tag and count, brackets
  const size_t sizes[] = {26, 256, 4096, 65536, 1 << 20};
  for (size_t size : sizes) {
    // The payload is chosen so that the framed message totals size bytes; the 26-byte row is below
    // the 34-byte overhead and sends an empty string.
    const size_t payload = size > kOverhead ? size - kOverhead : 0;
    const size_t budget = 64u << 20;  // bytes per row
    // budget / size, kept between 8 and 20000: 26 bytes gives 20000, 65536 gives 1024, and 1 MiB
    // gives 64.
    const long count = static_cast<long>(std::min<size_t>(20000, std::max<size_t>(8, budget / size)));
    server.Reset();
    // The clock starts before the command goes out, so the time includes the command's trip to the
    // peer.
    const double t0 = Now();
    server.Command("Stream", std::to_string(count) + " " + std::to_string(payload));
    server.WaitCount(count);
    const double t = Now() - t0;
    // The raw pipe carries count blocks of the full size, with no framing to subtract.
    const double rt = raw.Stream(static_cast<unsigned long long>(count), size);
    std::printf("%10zu %8ld %12.0f %10.1f %12.0f %10.1f\n", size, count, count / t,
                count * static_cast<double>(size) / t / 1e6, count / rt,
                count * static_cast<double>(size) / rt / 1e6);
  }

  std::vector<double> one_way, raw_rtt;
  // 40 single pings spaced 15 ms apart, so each message travels alone.
  for (int i = 0; i < 40; ++i) {
    // Reset first, so WaitCount(1) waits for this ping's answer and not an earlier one.
    server.Reset();
    server.Command("Ping", "");
    server.WaitCount(1);
    double at = 0;
    const std::string stamp = server.Last(&at);
    // One way is this side's arrival time minus the stamp the peer took before sending.
    one_way.push_back(at - std::atof(stamp.c_str()));
    raw_rtt.push_back(raw.RoundTrip());
    ::Sleep(15);
  }
  std::printf("\nisolated small message, player -> library one-way: median %.2f ms, max %.2f ms\n",
              Median(one_way) * 1e3, *std::max_element(one_way.begin(), one_way.end()) * 1e3);
  std::printf("raw pipe round trip of one byte (blocking, no framing): median %.3f ms\n",
              Median(raw_rtt) * 1e3);
  // Closing the pipes disconnects the peer, whose OnDisconnected ends its loop, so Wait can
  // return.
  server.ClosePipes();
  peer.Wait(5000);
  // Its callbacks use the members of Server, which go before the base destructor runs.
  server.StopThread(INFINITE);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // The same executable serves all three roles, chosen by the first argument.
  if (argc >= 3 && std::wstring(argv[1]) == L"peer") return RunPeer(argv[2]);
  if (argc >= 3 && std::wstring(argv[1]) == L"raw") return RunRawPeer(argv[2]);
  return RunTable();
}

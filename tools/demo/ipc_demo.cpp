// The library's end of a session talking to a player process (ipc_peer) over the two named
// pipes: prints every message that comes back.
#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "child_process.h"
#include "ipc/ipc_service.h"

namespace {

// Collects what the player sends: the IPC thread's callbacks push onto q_ under mu_, and the main
// thread takes the messages one at a time through Next.
class DemoServer : public IPCService {
 public:
  explicit DemoServer(const std::wstring& name) : IPCService(name, CreateServerPipes) {}
  void OnConnected() override { std::printf("library: player connected\n"); }
  void OnDisconnected() override {
    std::printf("library: player's pipes broke\n");
    // Queues a marker so that a Next waiting on the main thread wakes at once instead of running
    // to its timeout.
    Push("<gone>");
  }
  int OnInvoke(int, std::vector<IPCParam>& params, IPCParam*) override {
    // Only NOTE_EVENT_JSON notes are queued, with the JSON text taken from the second parameter;
    // any other call is ignored and answered with 0.
    if (ParamInt32(params, 0) == NOTE_EVENT_JSON) Push(ParamString(params, 1));
    return 0;
  }
  std::string Next() {
    std::unique_lock<std::mutex> l(mu_);
    // Returns "<timeout>" after 20 seconds with nothing queued, so the demo still ends if the
    // player never answers.
    if (!cv_.wait_for(l, std::chrono::seconds(20), [&] { return !q_.empty(); })) return "<timeout>";
    std::string s = q_.front();
    q_.pop_front();
    return s;
  }
  void Command(const char* name, const std::string& data) {
    // A command goes out as NOTE_INVOKE, then its name, then its data.
    IPCParam p[3] = {IPCParam::Int32(NOTE_INVOKE), IPCParam::String(name), IPCParam::String(data)};
    Send(p, 3);
    std::printf("library -> player: NOTE_INVOKE %s (%zu bytes)\n", name, data.size());
  }

 private:
  void Push(const std::string& s) {
    std::lock_guard<std::mutex> l(mu_);
    q_.push_back(s);
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> q_;
};

void Show(const std::string& s) {
  if (s.size() <= 60) {
    std::printf("player -> library: NOTE_EVENT_JSON %s\n", s.c_str());
  } else {
    // A long reply prints as its size and its first 20 characters.
    std::printf("player -> library: NOTE_EVENT_JSON %zu bytes \"%.20s...\"\n", s.size(), s.c_str());
  }
}

}  // namespace

int wmain() {
  wchar_t name[64];
  // The session name is also handed to the player process when it starts: process 1234 gives
  // LORVEXIPC000004D2, then the time in eight hex digits, then 0001.
  std::swprintf(name, 64, L"LORVEXIPC%08X%08X%04X", static_cast<unsigned>(::GetCurrentProcessId()),
                static_cast<unsigned>(time(nullptr)), 1);
  // On the heap: the server is deleted only once its IPC thread, which runs its callbacks,
  // has ended (see DeleteService).
  auto* owned = new DemoServer(name);
  DemoServer& server = *owned;
  if (server.Start() != 0) return 1;
  kit_test::ChildProcess player;
  if (!player.Start(L"ipc_peer.exe", name)) return 1;
  std::printf("session %ls: player process %lu started\n", name, player.Pid());
  Show(server.Next());
  server.Command("Echo", "{\"type\":\"onPlayPrepare\",\"note\":\"[escaped]\"}");
  Show(server.Next());
  server.Command("Big", "50000");
  Show(server.Next());
  server.Command("Quit", "");
  std::printf("%s\n", server.Next().c_str());
  std::printf("player exit code %d\n", player.Wait(20000));
  if (!DeleteService(owned, 5000)) std::printf("library: IPC thread did not end\n");
  return 0;
}

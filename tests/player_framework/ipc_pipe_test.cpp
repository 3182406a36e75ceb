// Two real processes over the two named pipes: this test is the library's (server) end, the
// program ipc_peer beside it is the player's (client) end.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "test_speed.h"
#include "ipc/ipc_service.h"

namespace {

using namespace std::chrono_literals;

std::wstring NewSessionName() {
  static int n = 0;
  wchar_t name[64];
  std::swprintf(name, 64, L"KITTEST%08X%08X%04X", static_cast<unsigned>(::GetCurrentProcessId()),
                static_cast<unsigned>(::GetTickCount()), ++n);
  return name;
}

class Server : public IPCService {
 public:
  explicit Server(const std::wstring& name) : IPCService(name, CreateServerPipes) {}

  void OnConnected() override {
    std::lock_guard<std::mutex> l(mu_);
    connected_ = true;
    cv_.notify_all();
  }
  void OnDisconnected() override {
    std::lock_guard<std::mutex> l(mu_);
    ++disconnects_;
    cv_.notify_all();
  }
  int OnInvoke(int, std::vector<IPCParam>& params, IPCParam*) override {
    std::lock_guard<std::mutex> l(mu_);
    if (disconnects_ != 0) order_broken_ = true;
    if (ParamInt32(params, 0) == NOTE_EVENT_JSON) texts_.push_back(ParamString(params, 1));
    cv_.notify_all();
    return 0;
  }

  // Next event text, or "<timeout>". The wait covers a peer process starting, which takes
  // machine time: it grows with the machine's slowness (the emulated guest under load).
  std::string Next(std::chrono::milliseconds wait = kit_test::Scaled(20s)) {
    std::unique_lock<std::mutex> l(mu_);
    if (!cv_.wait_for(l, wait, [&] { return !texts_.empty(); })) return "<timeout>";
    std::string t = texts_.front();
    texts_.pop_front();
    return t;
  }
  bool WaitDisconnected(std::chrono::milliseconds wait = 20s) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, wait, [&] { return disconnects_ > 0; });
  }
  int Disconnects() {
    std::lock_guard<std::mutex> l(mu_);
    return disconnects_;
  }
  bool Connected() {
    std::lock_guard<std::mutex> l(mu_);
    return connected_;
  }
  bool OrderBroken() {
    std::lock_guard<std::mutex> l(mu_);
    return order_broken_;
  }

  int Command(const std::string& name, const std::string& data) {
    IPCParam p[3] = {IPCParam::Int32(NOTE_INVOKE), IPCParam::String(name), IPCParam::String(data)};
    return Send(p, 3);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> texts_;
  bool connected_ = false;
  int disconnects_ = 0;
  bool order_broken_ = false;
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

class IpcPipes : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = NewSessionName();
    server_ = std::make_unique<Server>(name_);
    ASSERT_TRUE(server_->HasPipes());
  }
  void TearDown() override {
    peer_.Kill();
    server_->ClosePipes();
    EXPECT_TRUE(DeleteService(server_.release(), 5000)) << "IPC thread still running";
  }
  void StartBoth() {
    ASSERT_EQ(server_->Start(), 0);
    ASSERT_TRUE(peer_.Start(L"ipc_peer.exe", name_));
    ASSERT_EQ(server_->Next(), "hello");
  }

  std::wstring name_;
  std::unique_ptr<Server> server_;
  kit_test::ChildProcess peer_;
};

TEST_F(IpcPipes, MessagesBothWaysIncludingLargerThanThePipeBuffer) {
  StartBoth();
  // Brackets and backslashes travel escaped and come back unchanged.
  const std::string tricky = "{\"a\":\"[x]\\\\\"}";
  server_->Command("Echo", tricky);
  EXPECT_EQ(server_->Next(), tricky);

  // Library -> player and back, each several times the 20480-byte pipe buffer.
  const std::string big = Pattern(100000);
  server_->Command("Echo", big);
  EXPECT_EQ(server_->Next(), big);

  // Player -> library only.
  server_->Command("Big", "65536");
  EXPECT_EQ(server_->Next(), Pattern(65536));
}

TEST_F(IpcPipes, ConcurrentSendersNeverInterleaveFrames) {
  StartBoth();
  constexpr int kEach = 40;
  auto sender = [this](char tag) {
    for (int i = 0; i < kEach; ++i) {
      server_->Command("Echo", std::string(3000 + i, tag) + std::to_string(i));
    }
  };
  std::thread a(sender, 'A'), b(sender, 'B');
  a.join();
  b.join();
  int next_a = 0, next_b = 0;
  for (int k = 0; k < 2 * kEach; ++k) {
    const std::string t = server_->Next();
    ASSERT_NE(t, "<timeout>");
    const char tag = t[0];
    int& next = tag == 'A' ? next_a : next_b;
    ASSERT_EQ(t, std::string(3000 + next, tag) + std::to_string(next));
    ++next;
  }
  EXPECT_EQ(next_a, kEach);
  EXPECT_EQ(next_b, kEach);
}

TEST_F(IpcPipes, PeerThatDiesIsDisconnectedOnceAfterItsLastMessage) {
  StartBoth();
  server_->Command("Burst", "50");
  for (int i = 0; i < 50; ++i) ASSERT_EQ(server_->Next(), std::to_string(i));
  EXPECT_EQ(peer_.Wait(20000), 4);
  ASSERT_TRUE(server_->WaitDisconnected());
  EXPECT_TRUE(server_->WaitThread(5000));
  EXPECT_EQ(server_->Disconnects(), 1);
  EXPECT_FALSE(server_->OrderBroken());
}

TEST_F(IpcPipes, PlayerSeesLibraryClosingItsPipes) {
  StartBoth();
  server_->ClosePipes();
  // The peer's OnDisconnected ends its message loop with code 2, on its main thread.
  EXPECT_EQ(peer_.Wait(20000), 2);
}

TEST_F(IpcPipes, PlayerOrderlyQuitBreaksTheServerRead) {
  StartBoth();
  server_->Command("Quit", "");
  EXPECT_EQ(peer_.Wait(20000), 3);
  EXPECT_TRUE(server_->WaitDisconnected());
}

TEST_F(IpcPipes, PlayerWritingBeforeTheServerConnectsIsReadAfterwards) {
  // The pipes exist but the server's thread has not called ConnectNamedPipe yet.
  ASSERT_TRUE(peer_.Start(L"ipc_peer.exe", name_ + L" early"));
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(server_->Start(), 0);
  EXPECT_EQ(server_->Next(), "early");
  EXPECT_EQ(server_->Next(), "hello");
}

TEST_F(IpcPipes, ServerStoppedBeforeAnyPlayerStillReportsItsEnd) {
  ASSERT_EQ(server_->Start(), 0);
  server_->RequestStop();
  EXPECT_TRUE(server_->WaitDisconnected());
  EXPECT_TRUE(server_->WaitThread(5000));
}

// Whether anyone waits for a critical section its owner holds. The count the system keeps
// differs: Wine counts the owner and each waiter up from -1; Windows (since Vista) keeps the
// waiters in the bits above the lowest two, counting down from -1.
bool HasWaiter(CRITICAL_SECTION* cs) {
  const LONG count = cs->LockCount;
  return count > 0 || ((-1 - count) >> 2) >= 1;
}

// However the owner stops a server that is still waiting for its player - the stop event,
// closing the pipes as the player does at its end, or both, even as the player opens the
// pipes - the end is reported and no connection is.
TEST(IpcService, StopDuringTheWaitForAPlayerIsNoConnection) {
  struct Case {
    const char* how;
    void (*stop)(Server&);
  };
  const Case cases[] = {
      {"stop event", [](Server& s) { s.RequestStop(); }},
      {"pipes closed",
       [](Server& s) {
         s.SendPipe()->Close();
         s.ReceivePipe()->Close();
       }},
      {"receive pipe closed after the send pipe connected", [](Server& s) {
         // Only the library's pipe is opened: the thread then waits on the other one.
         HANDLE to_player = ::CreateFileW(LibraryToPlayerPipeName(s.Id()).c_str(),
                                          GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          0, nullptr);
         EXPECT_NE(to_player, INVALID_HANDLE_VALUE);
         ::Sleep(300);
         s.ReceivePipe()->Close();
         ::CloseHandle(to_player);
       }},
      {"stop and close", [](Server& s) { s.ClosePipes(); }},
      {"player opens both pipes as the stop comes", [](Server& s) {
         // The IPC thread is parked inside its wait for the second pipe (the test holds that
         // pipe's lock), past its last look at the stop, when the player opens both pipes and
         // the stop comes; the thread then goes on and finds the pipe connected.
         CriticalSection& lock = s.ReceivePipe()->Lock();
         lock.Enter();
         HANDLE to_player = ::CreateFileW(LibraryToPlayerPipeName(s.Id()).c_str(),
                                          GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          0, nullptr);
         EXPECT_NE(to_player, INVALID_HANDLE_VALUE);
         const DWORD start = ::GetTickCount();
         while (!HasWaiter(lock.Native()) && ::GetTickCount() - start < 20000) ::Sleep(1);
         EXPECT_TRUE(HasWaiter(lock.Native())) << "the thread never came to the second pipe";
         HANDLE from_player = ::CreateFileW(PlayerToLibraryPipeName(s.Id()).c_str(),
                                            GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                            OPEN_EXISTING, 0, nullptr);
         EXPECT_NE(from_player, INVALID_HANDLE_VALUE);
         s.RequestStop();
         lock.Leave();
         EXPECT_TRUE(s.WaitDisconnected());
         ::CloseHandle(to_player);
         ::CloseHandle(from_player);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    auto* server = new Server(NewSessionName());
    ASSERT_TRUE(server->HasPipes());
    ASSERT_EQ(server->Start(), 0);
    std::this_thread::sleep_for(250ms);  // well inside the 100 ms connection poll
    c.stop(*server);
    EXPECT_TRUE(server->WaitDisconnected());
    EXPECT_FALSE(server->Connected());
    EXPECT_TRUE(DeleteService(server, 5000));
  }
}

// A server whose message handler the test holds, as a handler stuck on a lock would be.
class HeldServer : public IPCService {
 public:
  struct Log {
    std::mutex mu;
    std::vector<std::string> calls;  // "<callback> <text>", "+gone" when the owner had gone
    bool owner_gone = false;
    kit::ScopedHandle entered{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    kit::ScopedHandle release{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    void Add(const std::string& what) {
      std::lock_guard<std::mutex> l(mu);
      calls.push_back(owner_gone ? what + " +gone" : what);
    }
  };
  HeldServer(const std::wstring& name, std::shared_ptr<Log> log)
      : IPCService(name, CreateServerPipes), log_(std::move(log)) {}
  int OnInvoke(int, std::vector<IPCParam>& params, IPCParam*) override {
    const std::string text = ParamString(params, 1);
    log_->Add("invoke " + text);
    if (text == "hold") {
      ::SetEvent(log_->entered.Get());
      ::WaitForSingleObject(log_->release.Get(), INFINITE);
    }
    return 0;
  }
  void OnConnected() override { log_->Add("connected"); }
  void OnDisconnected() override { log_->Add("disconnected"); }

 private:
  std::shared_ptr<Log> log_;
};

// The owner gives up while its IPC thread is held inside a callback: the service is not
// freed under the thread, and once the callback returns the thread ends without calling
// anything more - neither the message read with the held one nor the disconnection - and
// closes its pipes, so the player sees the break.
TEST(IpcService, OwnerThatGivesUpOnAHeldThreadGetsNoLaterCallback) {
  auto log = std::make_shared<HeldServer::Log>();
  const std::wstring name = NewSessionName();
  auto* server = new HeldServer(name, log);
  ASSERT_TRUE(server->HasPipes());
  ASSERT_EQ(server->Start(), 0);
  IPCService player(name);  // the player's end, in this process; its sends need no thread
  ASSERT_TRUE(player.HasPipes());
  auto frame = [](const char* text) {
    IPCParam p[2] = {IPCParam::Int32(NOTE_EVENT_JSON), IPCParam::String(text)};
    return BuildFrame(SerializeMessage(p, 2));
  };
  // Both messages in one write, so one read takes both: the second is already read, and
  // waiting for dispatch, while the thread is held in the first.
  const std::string both = frame("hold") + frame("after");
  ASSERT_EQ(player.SendPipe()->WriteAll(both.data(), both.size()), 0);
  ASSERT_EQ(::WaitForSingleObject(log->entered.Get(), 20000), WAIT_OBJECT_0);

  EXPECT_FALSE(DeleteService(server, 300)) << "the owner's wait should have run out";
  {
    std::lock_guard<std::mutex> l(log->mu);
    log->owner_gone = true;
  }
  ::SetEvent(log->release.Get());
  // Left alive by DeleteService, so its thread handle is still there to wait on.
  EXPECT_EQ(::WaitForSingleObject(server->ThreadHandle(), 20000), WAIT_OBJECT_0);
  {
    std::lock_guard<std::mutex> l(log->mu);
    EXPECT_EQ(log->calls, (std::vector<std::string>{"connected", "invoke hold"}));
  }
  // The library's ends of both pipes are closed: the player's next write fails, and so
  // does its next look for something to read.
  IPCParam p[2] = {IPCParam::Int32(NOTE_EVENT_JSON), IPCParam::String("later")};
  EXPECT_NE(player.Send(p, 2), 0);
  DWORD available = 0;
  EXPECT_FALSE(::PeekNamedPipe(player.ReceivePipe()->Handle(), nullptr, 0, nullptr, &available,
                               nullptr));
  EXPECT_TRUE(DeleteService(server, 0));  // its thread has ended: now it may go
}

TEST(IpcService, MissingPipesFailStartWithNoPipe) {
  kit_test::ChildProcess peer;
  ASSERT_TRUE(peer.Start(L"ipc_peer.exe", L"KITTEST_NO_SUCH_SESSION"));
  EXPECT_EQ(peer.Wait(20000), 5);

  IPCService client(L"KITTEST_NO_SUCH_SESSION_EITHER");
  EXPECT_FALSE(client.HasPipes());
  EXPECT_EQ(client.Start(), IPC_ERROR_NO_PIPE);
}

class Recorder : public IPCService {
 public:
  Recorder() : IPCService(L"unused", CreateServerPipes) {}
  int OnInvoke(int cmd, std::vector<IPCParam>&, IPCParam* reply) override {
    last = reply != nullptr ? "invoke+reply" : "invoke";
    last_cmd = cmd;
    return 11;
  }
  int OnNotify(int cmd, std::vector<IPCParam>&) override {
    last = "notify";
    last_cmd = cmd;
    return 22;
  }
  std::string last;
  int last_cmd = 0;
};

TEST(IpcService, DispatchFollowsTheFlags) {
  struct Case {
    int flags;
    const char* handler;
    int rc;
  };
  const Case cases[] = {{0, "invoke", 11}, {1, "invoke+reply", 11}, {4, "notify", 22},
                        {5, "notify", 22}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Recorder r;
    IPCMessage m;
    m.header = IPCHeader{0, 7, c.flags};
    EXPECT_EQ(r.Dispatch(m), c.rc);
    EXPECT_EQ(r.last, c.handler);
    EXPECT_EQ(r.last_cmd, 7);
  }
}

}  // namespace

// The vlink control link: one process-wide object whose thread picks a control server from
// the web service, connects, obtains the stream-cipher key, verifies the player, keeps the
// link alive with heartbeats, forwards the session's trace texts and reconnects after any
// failure. Nothing the server sends changes playback; only heartbeat answers are looked at.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/lock.h"
#include "base/scoped_handle.h"
#include "trace_commands.h"

class CTcpClient;

struct ServerEntry {
  std::string address;
  int port = 0;
  int httpIfFailed = 1;
  int httpAlways = 1;
};

// The link's clocks; tests shorten them, the player keeps the defaults.
struct NetStreamTimings {
  DWORD retryPauseMs = 60000;
  DWORD connectWaitMs = 5000;
  DWORD replyWaitMs = 5000;
  DWORD loopSleepMs = 50;
  DWORD connectPollMs = 50;
  DWORD replyPollMs = 20;
  DWORD heartbeatEveryMs = 60000;
  DWORD heartbeatTimeoutMs = 180000;
};

constexpr int kVlinkVersion = 110113;
constexpr int kVlinkDefaultPort = 6000;
constexpr int kVlinkReceiveBuffer = 40960;

class NetStream {
 public:
  // default_address: the control server used until a server list names one; key_offset:
  // each key byte is the received "exchange" byte plus this value, modulo 256 (the server
  // applies the same value).
  NetStream(const char* default_address, int key_offset);
  ~NetStream();
  NetStream(const NetStream&) = delete;
  NetStream& operator=(const NetStream&) = delete;

  // Marks the link running and starts its thread, with the application's sid and cuteid;
  // false when it is already running. Main thread.
  bool Start(const std::string& sid, int cuteid);
  // Returns once the thread has ended: within about 50 ms from a pause, a web request (cut
  // short by the player's stop) or a name lookup (left behind). A thread that does not end
  // within the stall bound ends the process (stall_guard.h). Main thread.
  void Stop();
  bool IsRunning() const { return running_; }
  bool IsVerified() const { return verified_; }

  // Any thread.
  void QueueSend(const char* text);
  // Builds the trace command and queues it: 791 and 790 always, 789 and 802 only while the
  // link is verified. True when queued. The sequence id is taken either way.
  bool QueueTrace(int cmd, const char* trace);
  // The chosen server; its two flags decide how the session sends periodic reports.
  ServerEntry Current() const;
  std::vector<ServerEntry> Servers() const;

  // Before Start.
  void SetTimings(const NetStreamTimings& timings) { timings_ = timings; }

  // The thread body and its steps; public for the thread entry.
  void Run();
  void FetchServers();
  bool WaitReply(CTcpClient& client, std::string& out);

  // The exact request texts.
  static std::string KeyExchangeRequest();
  static std::string VerifyRequest(const std::string& sid, int cuteid);
  static std::string LinkKey(const std::string& exchange, int offset);

 private:
  // Waits ms, or less when Stop is called; false once the link should end.
  bool Pause(DWORD ms);
  bool TakeQueued(std::string& text);
  bool Connect(std::unique_ptr<CTcpClient>& client);
  void Exchange(CTcpClient& client);
  void LinkTrace(const char* type, bool with_flags);
  bool ReadPacket(CTcpClient& client, int length, std::string& out);

  std::vector<ServerEntry> servers_;
  ServerEntry current_;
  kit::ScopedHandle thread_;
  kit::ScopedHandle stop_event_;
  std::vector<char> receive_buffer_;
  std::atomic<bool> verified_{false};
  std::atomic<bool> running_{false};
  CriticalSection send_lock_;
  std::deque<std::string> send_queue_;
  mutable CriticalSection server_lock_;
  NetStreamTimings timings_;
  int key_offset_;
  std::string sid_;
  int cuteid_ = 0;
};

DWORD WINAPI NetStreamThreadProc(void* stream);

// The player's one link, made on first use with the deployment's control server and key
// offset.
NetStream& GetNetStream();

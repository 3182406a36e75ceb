// Winsock 2 must come before windows.h, which net_stream.h brings in.
#include <winsock2.h>

#include "net_stream.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <ctime>

#include "base/json_guard.h"
#include "bounded_format.h"
#include "http_get.h"
#include "live_settings.h"
#include "sequence_id.h"
#include "server_config.h"
#include "stall_guard.h"
#include "tcp_client.h"
#include "trace/trace_log.h"
#include "trace_report.h"

namespace {

constexpr size_t kTraceCapacity = 1024;
constexpr size_t kUrlCapacity = 2048;

int NowSeconds() { return static_cast<int>(time(nullptr)); }

// Monotonic milliseconds for the link's own clocks (heartbeats and their time-out).
ULONGLONG NowMs() { return ::GetTickCount64(); }

bool IsNumber(const cJSON* item) { return item != nullptr && cJSON_IsNumber(item); }

}  // namespace

NetStream::NetStream(const char* default_address, int key_offset)
    : receive_buffer_(kVlinkReceiveBuffer), key_offset_(key_offset) {
  // A missing default address becomes empty; FetchServers may replace it with a listed server.
  current_.address = default_address != nullptr ? default_address : "";
  current_.port = kVlinkDefaultPort;
  // Manual reset: once Stop sets the event, every later Pause returns at once until Start resets
  // it.
  stop_event_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

NetStream::~NetStream() { Stop(); }

bool NetStream::Start(const std::string& sid, int cuteid) {
  if (running_) return false;
  sid_ = sid;
  cuteid_ = cuteid;
  ::ResetEvent(stop_event_.Get());
  running_ = true;
  thread_.Reset(::CreateThread(nullptr, 0, NetStreamThreadProc, this, 0, nullptr));
  if (!thread_) {
    running_ = false;
    return false;
  }
  return true;
}

void NetStream::Stop() {
  if (!running_ || !thread_) return;
  // The flag is cleared before the event is set, so a Pause woken by the event already reads
  // false.
  running_ = false;
  ::SetEvent(stop_event_.Get());
  TraceLog(3, true, "NetStream::Stop");
  // The thread leaves its pause, web request or name lookup at the flag; one that still does
  // not end ends the process (JoinBounded). Only a test's stall handler returns without the
  // thread's end, and then the handle is kept: the thread still runs on this object.
  if (!JoinBounded(thread_.Get(), GetStallBounds().serviceThreadsMs, "the control link")) return;
  thread_.Close();
}

DWORD WINAPI NetStreamThreadProc(void* stream) {
  static_cast<NetStream*>(stream)->Run();
  return 0;
}

bool NetStream::Pause(DWORD ms) {
  if (!running_) return false;
  ::WaitForSingleObject(stop_event_.Get(), ms);
  // The result is running_ after the wait, so false means the link is stopping, whether the wait
  // ran out or was cut short.
  return running_;
}

void NetStream::QueueSend(const char* text) {
  ScopedLock hold(send_lock_);
  send_queue_.emplace_back(text != nullptr ? text : "");
}

bool NetStream::TakeQueued(std::string& text) {
  ScopedLock hold(send_lock_);
  if (send_queue_.empty()) return false;
  text = std::move(send_queue_.front());
  send_queue_.pop_front();
  return true;
}

bool NetStream::QueueTrace(int cmd, const char* trace) {
  ScopedJson json(cJSON_CreateObject());
  cJSON_AddNumberToObject(json.Get(), "cmd", cmd);
  cJSON_AddNumberToObject(json.Get(), "context", NextSequenceId());
  cJSON_AddNumberToObject(json.Get(), "serviceid", 768);
  cJSON_AddStringToObject(json.Get(), "data", trace != nullptr ? trace : "");
  // Interval and heartbeat traces are dropped while the link is not verified; other commands are
  // queued and sent once it is.
  bool only_when_verified = cmd == kTracePlayerInterval || cmd == kTracePlayerHeartBeat;
  if (only_when_verified && !verified_) return false;
  char* text = cJSON_PrintUnformatted(json.Get());
  if (text == nullptr) return false;
  QueueSend(text);
  cJSON_free(text);
  return true;
}

ServerEntry NetStream::Current() const {
  ScopedLock hold(server_lock_);
  return current_;
}

std::vector<ServerEntry> NetStream::Servers() const {
  ScopedLock hold(server_lock_);
  return servers_;
}

std::string NetStream::KeyExchangeRequest() { return "{\"context\": 0, \"cmd\": 262}"; }

std::string NetStream::VerifyRequest(const std::string& sid, int cuteid) {
  // The sid is written as a JSON string so that quotes or control characters in it cannot
  // change the request's structure.
  ScopedJson sid_json(cJSON_CreateString(sid.c_str()));
  // Printing a cJSON string gives it with quotes and escapes, ready to be placed as a JSON value.
  char* quoted = cJSON_PrintUnformatted(sid_json.Get());
  std::string text = "{\"context\": 0, \"cmd\": 257, \"identity\": \"player\", \"sid\": ";
  text += quoted != nullptr ? quoted : "\"\"";
  text += ", \"vxid\": " + std::to_string(cuteid) + "}";
  if (quoted != nullptr) cJSON_free(quoted);
  return text;
}

std::string NetStream::LinkKey(const std::string& exchange, int offset) {
  std::string key = exchange;
  // Each byte is shifted by offset modulo 256; with offset 3, "ab" becomes "de" and 0xFE becomes
  // 0x01.
  for (char& c : key) c = static_cast<char>((static_cast<unsigned char>(c) + offset) & 0xFF);
  return key;
}

void NetStream::FetchServers() {
  std::string url;
  if (!FormatBounded(url, kUrlCapacity,
                     "http://%s/appsvrinfo_byplayer?version=%d&platform=pc&src=vxplayer&t=%d"
                     "&zelnik=1",
                     GetServerConfig().cgiHost.c_str(), kVlinkVersion, NowSeconds())) {
    TraceLog(3, true, "vlink: server list URL too long, not requested");
  } else {
    std::string body;
    if (HttpGet(url.c_str(), body, nullptr) == 0) {
      std::vector<ServerEntry> fresh;
      ScopedJson json(cJSON_Parse(body.c_str()));
      // If the body does not parse, fresh stays empty, and the old list is replaced by an empty
      // one below.
      cJSON* list = json ? cJSON_GetObjectItem(json.Get(), "svrAddrList") : nullptr;
      if (list != nullptr && cJSON_IsArray(list)) {
        for (cJSON* item = list->child; item != nullptr; item = item->next) {
          if (!cJSON_IsArray(item) || cJSON_GetArraySize(item) < 2) continue;
          cJSON* address = cJSON_GetArrayItem(item, 0);
          cJSON* port = cJSON_GetArrayItem(item, 1);
          cJSON* if_failed = cJSON_GetArrayItem(item, 2);
          cJSON* always = cJSON_GetArrayItem(item, 3);
          ServerEntry entry;
          entry.address = cJSON_IsString(address) ? address->valuestring : "";
          entry.port = IsNumber(port) ? port->valueint : 0;
          // A missing third or fourth element counts as 1 for both HTTP flags.
          entry.httpIfFailed = IsNumber(if_failed) ? if_failed->valueint : 1;
          entry.httpAlways = IsNumber(always) ? always->valueint : 1;
          // Entries without an address or with port 0 are left out of the list.
          if (!entry.address.empty() && entry.port != 0) fresh.push_back(entry);
        }
      }
      // The list is replaced only after an HTTP success; a failed request keeps the previous list.
      ScopedLock hold(server_lock_);
      servers_ = fresh;
    }
  }
  ScopedLock hold(server_lock_);
  if (!servers_.empty()) {
    srand(static_cast<unsigned>(time(nullptr)));
    // Each fetch reseeds rand and picks a random server, so a reconnect may land on a different
    // server.
    current_ = servers_[static_cast<size_t>(rand()) % servers_.size()];
  } else {
    // With no list at all, the current address is kept and both HTTP flags are forced to 1.
    current_.httpIfFailed = 1;
    current_.httpAlways = 1;
  }
}

bool NetStream::ReadPacket(CTcpClient& client, int length, std::string& out) {
  // Replies that fit the standing buffer need no allocation; longer ones get their own.
  std::vector<char> big;
  char* buffer = receive_buffer_.data();
  // One extra byte holds the NUL terminator. Replies that fill the standing buffer get a buffer of
  // their own.
  if (length + 1 > kVlinkReceiveBuffer) {
    big.resize(static_cast<size_t>(length) + 1);
    buffer = big.data();
  }
  int n = client.ReadPacket(buffer, length);
  if (n < 0) return false;
  buffer[n] = '\0';
  // A reply with an embedded NUL is cut at that NUL.
  out.assign(buffer);  // up to the first NUL
  return true;
}

bool NetStream::WaitReply(CTcpClient& client, std::string& out) {
  // The budget is counted in poll steps, not measured time, so slow Pump calls stretch the real
  // wait.
  long remaining = static_cast<long>(timings_.replyWaitMs);
  for (;;) {
    if (!running_) return false;
    client.Pump();
    int length = client.PeekPacketSize();
    bool got = length > 0 && ReadPacket(client, length, out);
    // The pause also runs after a reply arrives, so each reply costs at least one poll interval.
    Pause(timings_.replyPollMs);
    remaining -= static_cast<long>(timings_.replyPollMs);
    if (got) return true;
    // A negative size means a broken length field, and the wait ends with no reply.
    if (length < 0) return false;
    if (remaining <= 0) return false;
  }
}

void NetStream::LinkTrace(const char* type, bool with_flags) {
  ServerEntry server = Current();
  std::string text;
  bool ok = with_flags
      ? FormatBounded(text, kTraceCapacity,
                      "[TRACE] (PLAYER_VIDEOLINK) type=%s vxid=%d version=%d ip=%s port=%d "
                      "httpIfFailed=%d httpAlways=%d",
                      type, cuteid_, kVlinkVersion, server.address.c_str(), server.port,
                      server.httpIfFailed, server.httpAlways)
      : FormatBounded(text, kTraceCapacity,
                      "[TRACE] (PLAYER_VIDEOLINK) type=%s vxid=%d version=%d ip=%s port=%d", type,
                      cuteid_, kVlinkVersion, server.address.c_str(), server.port);
  if (!ok) {
    TraceLog(3, true, "vlink: %s trace too long, not sent", type);
    return;
  }
  SendTraceReport(text.c_str());
}

bool NetStream::Connect(std::unique_ptr<CTcpClient>& client) {
  if (client) {
    client->Close();
    client.reset();
    // Retrying after a failed link pauses first; a Stop during that pause ends the attempt.
    if (!Pause(timings_.retryPauseMs)) return false;
  }
  FetchServers();
  if (!running_) return false;
  client.reset(new CTcpClient());
  // Lets the client's name lookup give up as soon as Stop clears running_.
  client->SetResolveCut([this] { return !running_; });
  ServerEntry server = Current();
  TraceLog(3, true, "vlink connecting: ip = %s, port = %d, httpIfFailed = %d, httpAlways = %d",
           server.address.c_str(), server.port, server.httpIfFailed, server.httpAlways);
  LinkTrace("CONNECTING", true);
  client->Connect(server.address.c_str(), server.port);
  // As in WaitReply, waited adds up the nominal poll steps.
  for (long waited = 0; running_ && waited < static_cast<long>(timings_.connectWaitMs);
       waited += static_cast<long>(timings_.connectPollMs)) {
    client->Pump();
    int state = client->GetState();
    if (state != CTcpClient::kConnecting) break;
    Pause(timings_.connectPollMs);
  }
  if (client->GetState() != CTcpClient::kConnected) return false;
  TraceLog(3, true, "vlink connected: ip = %s, port = %d, httpIfFailed = %d, httpAlways = %d",
           server.address.c_str(), server.port, server.httpIfFailed, server.httpAlways);
  LinkTrace("CONNECTED", true);
  // This returns true once connected even if verification fails; Run checks verified_ to decide
  // whether to try again.
  Exchange(*client);
  return true;
}

void NetStream::Exchange(CTcpClient& client) {
  std::string request = KeyExchangeRequest();
  client.SendPacket(static_cast<int>(request.size()), request.c_str());
  std::string reply;
  if (WaitReply(client, reply)) {
    ScopedJson json(cJSON_Parse(reply.c_str()));
    cJSON* cmd = json ? cJSON_GetObjectItem(json.Get(), "cmd") : nullptr;
    cJSON* exchange = json ? cJSON_GetObjectItem(json.Get(), "exchange") : nullptr;
    // Only the expected reply with a non-empty exchange string sets the keys. Otherwise no key is
    // set and verification still goes ahead.
    if (IsNumber(cmd) && cmd->valueint == 262 && cJSON_IsString(exchange) &&
        exchange->valuestring[0] != '\0') {
      std::string key = LinkKey(exchange->valuestring, key_offset_);
      // Both directions start from the same derived key.
      client.SetRecvKey(key.data(), static_cast<int>(key.size()));
      client.SetSendKey(key.data(), static_cast<int>(key.size()));
    }
  }

  request = VerifyRequest(sid_, cuteid_);
  client.SendPacket(static_cast<int>(request.size()), request.c_str());
  if (!WaitReply(client, reply)) return;
  TraceLog(3, true, "vlink verify: %s", reply.c_str());
  ScopedJson json(cJSON_Parse(reply.c_str()));
  cJSON* cmd = json ? cJSON_GetObjectItem(json.Get(), "cmd") : nullptr;
  if (!IsNumber(cmd) || cmd->valueint != 257) return;
  cJSON* code = cJSON_GetObjectItem(json.Get(), "code");
  // A verify reply without a code counts as success; a code of any value other than 0 leaves the
  // link unverified.
  verified_ = code == nullptr || (IsNumber(code) && code->valuedouble == 0);
}

void NetStream::Run() {
  ULONGLONG last_heartbeat = NowMs();
  ULONGLONG last_send = 0;
  bool sent_heartbeat = false;
  std::unique_ptr<CTcpClient> client;
  while (running_) {
    if (!verified_) {
      // A failed connect while still running falls through. The else branch below then keeps
      // verified_ false, and the next turn tries again.
      if (!Connect(client)) {
        if (!running_) break;
      } else if (verified_) {
        // A new link starts with a fresh heartbeat clock.
        last_heartbeat = NowMs();
      }
    }
    if (verified_ && client && client->GetState() == CTcpClient::kConnected) {
      std::string text;
      // At most one queued text is sent per loop turn, so a backlog drains at one text per loop
      // interval.
      if (TakeQueued(text) && !text.empty()) {
        client->SendPacket(static_cast<int>(text.size()), text.c_str());
        TraceLog(3, true, "vlink send: %s", text.c_str());
        client->Pump();
      }
      client->Pump();
      int length = client->PeekPacketSize();
      if (length < 0) {
        // A broken length field: reading it closes the client, so the next turn reconnects
        // instead of waiting out the heartbeat time-out behind bytes that never parse.
        char none;
        client->ReadPacket(&none, 0);
      } else if (length > 0) {
        std::string reply;
        if (ReadPacket(*client, length, reply)) {
          TraceLog(3, true, "vlink recv: %s", reply.c_str());
          ScopedJson json(cJSON_Parse(reply.c_str()));
          cJSON* cmd = json ? cJSON_GetObjectItem(json.Get(), "cmd") : nullptr;
          // Only a heartbeat reply (the cmd 256 that is also sent below) restarts the time-out
          // clock.
          if (IsNumber(cmd) && cmd->valueint == 256) {
            last_heartbeat = NowMs();
            TraceLog(3, true, "vlink hb: %d", NowSeconds());
          }
        }
      }
    } else {
      // A link that is no longer connected counts as unverified, so the next turn reconnects.
      verified_ = false;
    }

    ULONGLONG now = NowMs();
    // The first beat goes out on the first verified turn. sent_heartbeat is never cleared, so
    // after a reconnect the next beat waits out heartbeatEveryMs from the last one sent.
    if (verified_ && (!sent_heartbeat || now - last_send >= timings_.heartbeatEveryMs)) {
      sent_heartbeat = true;
      last_send = now;
      std::string beat = "{\"cmd\":256,\"context\":" + std::to_string(NextSequenceId()) + "}";
      QueueSend(beat.c_str());
    }
    // Unsigned subtraction stays valid because last_heartbeat never runs ahead of now.
    if (now - last_heartbeat >= timings_.heartbeatTimeoutMs) {
      verified_ = false;
      ServerEntry server = Current();
      TraceLog(3, true, "vlink hbtimeout:  vxid=%d version=%d ip=%s port=%d", cuteid_,
               kVlinkVersion, server.address.c_str(), server.port);
      LinkTrace("HTTIMEOUT", false);
    }
    Pause(timings_.loopSleepMs);
  }
  // Cleared on exit, so interval and heartbeat traces queued after a Stop are dropped.
  verified_ = false;
  if (client) client->Close();
}

NetStream& GetNetStream() {
  // One link per process: the function-local static is built on first use, and its destructor
  // calls Stop.
  static NetStream stream(LIVE_CONTROL_SERVER, LIVE_VLINK_KEY_OFFSET);
  return stream;
}

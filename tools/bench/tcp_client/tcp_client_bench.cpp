// 256 MiB through two CTcpClients with keys set (RC4 both ways) in 4 KiB and 64 KiB packets,
// beside the same bytes through raw non-blocking sockets; both cross the same in-process
// relay, which stands where the control server would. Then the client's RC4 step beside a
// plain textbook RC4 loop.
#include <winsock2.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tcp_client/rc4.h"
#include "tcp_client/tcp_client.h"

namespace {

constexpr long long kTotal = 256LL * 1024 * 1024;

double Seconds() {
  LARGE_INTEGER f, t;
  ::QueryPerformanceFrequency(&f);
  ::QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
}

SOCKET Listen(int* port) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::listen(s, 1);
  int len = sizeof(a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ::ntohs(a.sin_port);
  return s;
}

// Copies everything from one accepted connection to the other until the first closes.
struct Relay {
  SOCKET in_listener, out_listener;
  int in_port = 0, out_port = 0;
  std::thread thread;
  Relay() {
    in_listener = Listen(&in_port);
    out_listener = Listen(&out_port);
    thread = std::thread([this] {
      SOCKET in = ::accept(in_listener, nullptr, nullptr);
      SOCKET out = ::accept(out_listener, nullptr, nullptr);
      std::vector<char> buf(1 << 20);
      int n;
      while ((n = ::recv(in, buf.data(), static_cast<int>(buf.size()), 0)) > 0) {
        for (int done = 0; done < n;) {
          int sent = ::send(out, buf.data() + done, n - done, 0);
          if (sent <= 0) break;
          done += sent;
        }
      }
      ::closesocket(in);
      ::shutdown(out, SD_SEND);
      ::closesocket(out);
    });
  }
  ~Relay() {
    thread.join();
    ::closesocket(in_listener);
    ::closesocket(out_listener);
  }
};

void WaitConnected(CTcpClient& a, CTcpClient& b) {
  while (a.GetState() != CTcpClient::kConnected || b.GetState() != CTcpClient::kConnected) {
    a.Pump();
    b.Pump();
  }
}

double ClientRun(int packet) {
  Relay relay;
  CTcpClient sender, receiver;
  sender.Connect("127.0.0.1", relay.in_port);
  receiver.Connect("127.0.0.1", relay.out_port);
  WaitConnected(sender, receiver);
  sender.SetSendKey("bench key", 9);
  receiver.SetRecvKey("bench key", 9);
  std::vector<char> body(static_cast<size_t>(packet), 'p');
  std::vector<char> in(static_cast<size_t>(packet));
  long long packets = kTotal / packet, queued = 0, got = 0;
  double start = Seconds();
  while (got < packets) {
    // Keep a few packets in flight: the client queues, the socket takes what it can.
    while (queued < packets && queued - got < 64) {
      sender.SendPacket(packet, body.data());
      ++queued;
    }
    sender.Pump();
    receiver.Pump();
    while (receiver.ReadPacket(in.data(), packet) == packet) ++got;
    if (receiver.GetState() != CTcpClient::kConnected) break;
  }
  double elapsed = Seconds() - start;
  sender.Close();
  return got == packets ? static_cast<double>(kTotal) / (1 << 20) / elapsed : 0.0;
}

SOCKET RawConnect(int port) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  a.sin_port = ::htons(static_cast<u_short>(port));
  ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  u_long nb = 1;
  ::ioctlsocket(s, FIONBIO, &nb);
  return s;
}

double RawRun(int packet) {
  Relay relay;
  SOCKET out = RawConnect(relay.in_port);
  SOCKET in = RawConnect(relay.out_port);
  std::vector<char> body(static_cast<size_t>(packet), 'p');
  std::vector<char> buf(65536);
  long long sent = 0, received = 0;
  double start = Seconds();
  // Like one Pump of the client: send whole packets while the socket takes them, then
  // receive while there is something to receive.
  while (received < kTotal) {
    while (sent < kTotal) {
      int want = static_cast<int>(packet - sent % packet);
      int n = ::send(out, body.data() + sent % packet, want, 0);
      if (n <= 0) break;
      sent += n;
    }
    int n;
    while ((n = ::recv(in, buf.data(), static_cast<int>(buf.size()), 0)) > 0) received += n;
    if (n == 0) break;
  }
  double elapsed = Seconds() - start;
  ::closesocket(out);
  ::closesocket(in);
  return static_cast<double>(kTotal) / (1 << 20) / elapsed;
}

// RC4 as usually written, without the client's register copies of the indices.
void PlainRc4(const unsigned char* key, int key_len, unsigned char* data, size_t n) {
  unsigned char s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + key[i % key_len]) % 256;
    std::swap(s[i], s[j]);
  }
  int i = 0, j = 0;
  for (size_t k = 0; k < n; ++k) {
    i = (i + 1) % 256;
    j = (j + s[i]) % 256;
    std::swap(s[i], s[j]);
    data[k] ^= s[(s[i] + s[j]) % 256];
  }
}

}  // namespace

int main() {
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  std::printf("%-44s %10s\n", "256 MiB over loopback through a relay", "MiB/s");
  for (int packet : {4096, 65536}) {
    std::printf("CTcpClient -> CTcpClient, RC4 both ways, %2d KiB %10.0f\n", packet / 1024,
                ClientRun(packet));
    std::printf("raw non-blocking send/recv,            %2d KiB %10.0f\n", packet / 1024,
                RawRun(packet));
  }
  std::vector<unsigned char> bytes(static_cast<size_t>(kTotal), 0x5A);
  Rc4State state;
  Rc4SetKey(state, "bench key", 9);
  double start = Seconds();
  for (long long at = 0; at < kTotal; at += 65536) {
    Rc4Crypt(state, bytes.data() + at, bytes.data() + at, 65536);
  }
  double rc4 = static_cast<double>(kTotal) / (1 << 20) / (Seconds() - start);
  start = Seconds();
  PlainRc4(reinterpret_cast<const unsigned char*>("bench key"), 9, bytes.data(), bytes.size());
  double plain = static_cast<double>(kTotal) / (1 << 20) / (Seconds() - start);
  std::printf("RC4 step (Rc4Crypt, 64 KiB pieces)           %10.0f\n", rc4);
  std::printf("plain RC4 loop, one piece                    %10.0f\n", plain);
  // Both passes with the same key must have given the bytes back.
  std::printf("round trip %s\n", bytes[12345] == 0x5A ? "ok" : "WRONG");
  ::WSACleanup();
  return 0;
}

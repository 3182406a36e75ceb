// CTcpClient, CRingBuf and RC4 against a raw loopback socket: the bytes on the wire, framing
// in every header mode, split and joined packets, keys, and the ways a connection ends.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "loopback_peer.h"
#include "vlink/rc4.h"
#include "vlink/ring_buf.h"
#include "vlink/tcp_client.h"

namespace {

bool PumpUntil(CTcpClient& client, const std::function<bool()>& done, int timeout_ms = 10000) {
  DWORD start = ::GetTickCount();
  for (;;) {
    client.Pump();
    if (done()) return true;
    if (static_cast<int>(::GetTickCount() - start) > timeout_ms) return false;
    ::Sleep(2);
  }
}

class Connected : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(client_.Connect("127.0.0.1", peer_.Port()), 0);
    ASSERT_TRUE(peer_.Accept());
    ASSERT_TRUE(PumpUntil(client_, [&] { return client_.GetState() == CTcpClient::kConnected; }));
  }
  // Pumps until a whole packet is there and reads it.
  std::string ReadOne() {
    std::vector<char> buf(1 << 20);
    int n = -1;
    PumpUntil(client_, [&] { return (n = client_.ReadPacket(buf.data(), static_cast<int>(buf.size()))) != -1; });
    return n < 0 ? "<" + std::to_string(n) + ">" : std::string(buf.data(), static_cast<size_t>(n));
  }

  LoopbackPeer peer_;
  CTcpClient client_;
};

std::string Rc4Bytes(const std::string& key, const std::string& data) {
  Rc4State s;
  Rc4SetKey(s, key.data(), static_cast<int>(key.size()));
  std::string out(data.size(), '\0');
  Rc4Crypt(s, data.data(), &out[0], static_cast<int>(data.size()));
  return out;
}

TEST(Rc4, PublishedVectors) {
  struct Case { const char* key; const char* plain; const char* cipher; } cases[] = {
      {"Key", "Plaintext", "bbf316e8d940af0ad3"},
      {"Wiki", "pedia", "1021bf0420"},
      {"Secret", "Attack at dawn", "45a01f645fc35b383552544b9bf5"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToHex(Rc4Bytes(c.key, c.plain)), c.cipher) << c.key;
  // RFC 6229, 40-bit key 0x0102030405, key stream from offset 0.
  EXPECT_EQ(ToHex(Rc4Bytes(FromHex("0102030405"), std::string(16, '\0'))),
            "b2396305f03dc027ccc3524a0a1118a8");
}

TEST(Rc4, NoKeyCopiesAndStreamContinues) {
  Rc4State s;
  Rc4SetKey(s, nullptr, 0);
  char out[4] = {};
  Rc4Crypt(s, "abcd", out, 4);
  EXPECT_EQ(std::string(out, 4), "abcd");
  // One stream in two calls equals the same stream in one.
  Rc4SetKey(s, "Key", 3);
  std::string two(9, '\0');
  Rc4Crypt(s, "Plain", &two[0], 5);
  Rc4Crypt(s, "text", &two[5], 4);
  EXPECT_EQ(two, Rc4Bytes("Key", "Plaintext"));
}

TEST(RingBuf, GrowsToPowerOfTwoPlusNine) {
  struct Case { int first; int second; int size; } cases[] = {
      // P + 8 bytes fit before the next growth: 64 + 8 stays in 73 slots, 64 + 9 does not.
      {1, 0, 73},   {64, 0, 73},     {64, 8, 73},    {72, 0, 137},
      {64, 9, 137}, {100, 100, 265}, {5000, 0, 8201},
  };
  for (const Case& c : cases) {
    CRingBuf ring;
    std::string a(static_cast<size_t>(c.first), 'a'), b(static_cast<size_t>(c.second), 'b');
    ASSERT_TRUE(ring.Append(a.data(), c.first));
    ASSERT_TRUE(ring.Append(b.data(), c.second));
    EXPECT_EQ(ring.Size(), c.size) << c.first << "+" << c.second;
    EXPECT_EQ(ring.Used(), c.first + c.second);
    EXPECT_EQ(ring.Free(), c.size - 1 - c.first - c.second);
  }
}

TEST(RingBuf, KeepsOrderAcrossWrapAndGrowth) {
  CRingBuf ring;
  std::string expect;
  int next = 0;
  // Interleaved appends and reads walk the positions round the ring many times, and the
  // growth in the middle happens while the contents wrap past the end of the storage.
  for (int round = 0; round < 200; ++round) {
    std::string chunk;
    for (int k = 0; k < 37 + round % 11; ++k) chunk.push_back(static_cast<char>(next++));
    ASSERT_TRUE(ring.Append(chunk.data(), static_cast<int>(chunk.size())));
    expect += chunk;
    if (round == 120) {
      std::string big(3000, 'x');
      ASSERT_TRUE(ring.Append(big.data(), 3000));
      expect += big;
    }
    std::string out(static_cast<size_t>(30 + round % 13), '\0');
    int n = ring.Read(&out[0], static_cast<int>(out.size()));
    ASSERT_EQ(out.substr(0, static_cast<size_t>(n)), expect.substr(0, static_cast<size_t>(n)));
    expect.erase(0, static_cast<size_t>(n));
  }
  std::string rest(static_cast<size_t>(ring.Used()), '\0');
  ring.Read(&rest[0], ring.Used());
  EXPECT_EQ(rest, expect);
}

TEST(RingBuf, RefusesGrowthPastItsLimitAndKeepsItsBytes) {
  CRingBuf ring;
  ASSERT_TRUE(ring.Append("abc", 3));
  EXPECT_FALSE(ring.Reserve(INT_MAX));
  EXPECT_FALSE(ring.Append("x", INT_MAX - 1));  // refused before the source is read
  EXPECT_EQ(ring.Used(), 3);
  char out[3];
  EXPECT_EQ(ring.Read(out, 3), 3);
  EXPECT_EQ(std::string(out, 3), "abc");
}

TEST_F(Connected, FirstPacketBytesOnTheWire) {
  const std::string text = "{\"context\": 0, \"cmd\": 262}";
  ASSERT_EQ(client_.SendPacket(static_cast<int>(text.size()), text.data()), 0);
  client_.Pump();
  EXPECT_EQ(ToHex(peer_.Receive(4)), "1e000000");
  EXPECT_EQ(peer_.Receive(text.size()), text);
}

TEST_F(Connected, KeyedPacketsAreOneStreamMatchingAnotherRc4) {
  client_.SetSendKey("Key", 3);
  ASSERT_EQ(client_.SendPacket(9, "Plaintext"), 0);
  ASSERT_EQ(client_.SendPacket(5, "hello"), 0);
  client_.Pump();
  // Computed with the test server's own RC4: header and body of both packets, one stream.
  EXPECT_EQ(ToHex(peer_.Receive(13 + 9)), "e69f7781e758ab1bc96d2f5013bf42950d35294a3e78");

  client_.SetRecvKey("Key", 3);
  ASSERT_TRUE(peer_.Send(FromHex("e69f7781e758ab1bc96d2f5013")));
  EXPECT_EQ(ReadOne(), "Plaintext");
}

TEST_F(Connected, BodyLongerThanTheIoBufferWithKeys) {
  std::string body(200000, '\0');
  for (size_t k = 0; k < body.size(); ++k) body[k] = static_cast<char>(k * 7 + k / 300);
  client_.SetSendKey("long key", 8);
  ASSERT_EQ(client_.SendPacket(static_cast<int>(body.size()), body.data()), 0);
  std::string wire;
  PumpUntil(client_, [&] {
    wire += peer_.Receive(body.size() + 4 - wire.size(), 50);
    return wire.size() == body.size() + 4;
  });
  std::string plain = Rc4Bytes("long key", wire);
  EXPECT_EQ(ToHex(plain.substr(0, 4)), "440d0300");
  EXPECT_TRUE(plain.substr(4) == body);

  // And back: the peer's stream arrives in pieces that the receive key decrypts in order.
  client_.SetRecvKey("other", 5);
  std::string framed = std::string("\x44\x0d\x03\x00", 4) + body;
  std::string sent = Rc4Bytes("other", framed);
  for (size_t at = 0; at < sent.size(); at += 70001) ASSERT_TRUE(peer_.Send(sent.substr(at, 70001)));
  EXPECT_TRUE(ReadOne() == body);
}

TEST_F(Connected, SplitAndJoinedPackets) {
  ASSERT_TRUE(peer_.Send(std::string("\x07\x00\x00\x00" "ab", 6)));  // "abc" cut in its body
  ::Sleep(50);
  client_.Pump();
  EXPECT_EQ(client_.PeekPacketSize(), 0);
  char buf[16];
  EXPECT_EQ(client_.ReadPacket(buf, sizeof(buf)), -1);
  // The rest of "abc" and two more packets arrive in one piece.
  ASSERT_TRUE(peer_.Send(std::string("c\x05\x00\x00\x00x\x06\x00\x00\x00yz", 12)));
  EXPECT_EQ(ReadOne(), "abc");
  EXPECT_EQ(ReadOne(), "x");
  EXPECT_EQ(ReadOne(), "yz");
}

TEST_F(Connected, EmptyBodyIsDroppedNotBlocking) {
  ASSERT_TRUE(peer_.Send(std::string("\x04\x00\x00\x00\x04\x00\x00\x00\x06\x00\x00\x00ok", 14)));
  EXPECT_EQ(ReadOne(), "ok");
  EXPECT_EQ(client_.ReadPacket(nullptr, 0), -1);
}

TEST_F(Connected, BufferTooSmallKeepsThePacket) {
  ASSERT_TRUE(peer_.Send(std::string("\x09\x00\x00\x00hello", 9)));
  PumpUntil(client_, [&] { return client_.PeekPacketSize() == 5; });
  char buf[8];
  EXPECT_EQ(client_.ReadPacket(buf, 4), -2);
  EXPECT_EQ(client_.ReadPacket(buf, -5), 5);  // the size's magnitude counts
  EXPECT_EQ(std::string(buf, 5), "hello");
}

TEST_F(Connected, BrokenHeaderClosesTheClient) {
  ASSERT_TRUE(peer_.Send(std::string("\x03\x00\x00\x00zzzz", 8)));
  EXPECT_EQ(ReadOne(), "<-3>");
  EXPECT_EQ(client_.GetState(), CTcpClient::kClosed);
}

TEST_F(Connected, PeerCloseLeavesCompletePacketsReadable) {
  ASSERT_TRUE(peer_.Send(std::string("\x08\x00\x00\x00last", 8)));
  peer_.CloseConnection();
  ASSERT_TRUE(PumpUntil(client_, [&] { return client_.GetState() == CTcpClient::kClosed; }));
  EXPECT_EQ(client_.GetFailureStage(), CTcpClient::kPeerClosed);
  char buf[8];
  EXPECT_EQ(client_.ReadPacket(buf, sizeof(buf)), 4);
  EXPECT_EQ(std::string(buf, 4), "last");
  EXPECT_EQ(client_.SendPacket(1, "x"), -4);
  EXPECT_EQ(client_.Pump(), -2);
}

TEST_F(Connected, PacketTooLargeForTheQueueClosesInsteadOfHalfQueueing) {
  ASSERT_EQ(client_.SendPacket(2, "ok"), 0);
  // Far past what the ring may grow to; the body is never read.
  EXPECT_EQ(client_.SendPacket(0x7FFFFFF0, "tiny"), -5);
  EXPECT_EQ(client_.GetState(), CTcpClient::kClosed);
  EXPECT_EQ(client_.GetFailureStage(), CTcpClient::kSend);
}

// A peer that sends more than its owner reads: a packet longer than the link's bound, or
// complete packets piling up past the receive backlog, fail the connection as a broken one.
TEST_F(Connected, APeerThatSendsTooMuchFailsTheConnection) {
  std::string packet("\x10\x00\x00\x00", 4);
  packet += std::string(12, 'p');
  std::string pile;
  while (pile.size() < static_cast<size_t>(2 * CTcpClient::kMaxReceiveBacklog)) pile += packet;
  // Sent from a thread: the client reads only as fast as it is pumped here.
  std::thread sender([&] { peer_.Send(pile); });
  EXPECT_TRUE(PumpUntil(client_, [&] { return client_.GetState() == CTcpClient::kClosed; }));
  EXPECT_EQ(client_.GetFailureStage(), CTcpClient::kReceive);
  EXPECT_EQ(client_.GetLastError(), WSAENOBUFS);
  peer_.CloseConnection();
  sender.join();

  LoopbackPeer second;
  ASSERT_EQ(client_.Connect("127.0.0.1", second.Port()), 0);
  ASSERT_TRUE(second.Accept());
  ASSERT_TRUE(PumpUntil(client_, [&] { return client_.GetState() == CTcpClient::kConnected; }));
  const unsigned long long too_long = CTcpClient::kMaxPacketBody + 4 + 1;
  std::string header(4, '\0');
  for (int k = 0; k < 4; ++k) header[k] = static_cast<char>(too_long >> (8 * k));
  ASSERT_TRUE(second.Send(header + "body"));
  char buf[8];
  int n = -1;
  PumpUntil(client_, [&] { return (n = client_.ReadPacket(buf, sizeof(buf))) != -1; });
  EXPECT_EQ(n, -3);
  EXPECT_EQ(client_.GetState(), CTcpClient::kClosed);
}

TEST_F(Connected, ConnectAgainClearsKeysAndQueues) {
  client_.SetSendKey("Key", 3);
  ASSERT_EQ(client_.SendPacket(3, "old"), 0);  // queued, never pumped
  LoopbackPeer second;
  ASSERT_EQ(client_.Connect("127.0.0.1", second.Port()), 0);
  EXPECT_EQ(client_.SendPacket(3, "new"), -4);  // not connected until a Pump sees it
  ASSERT_TRUE(second.Accept());
  ASSERT_TRUE(PumpUntil(client_, [&] { return client_.GetState() == CTcpClient::kConnected; }));
  ASSERT_EQ(client_.SendPacket(3, "new"), 0);
  client_.Pump();
  EXPECT_EQ(second.Receive(7), std::string("\x07\x00\x00\x00new", 7));
}

TEST(TcpClient, HeaderModes) {
  struct Case { int mode; const char* header_for_3; } cases[] = {
      {0, "0500"},     {1, "0005"},     {2, "07000000"}, {3, "00000007"}, {4, "04"},
      {5, "04"},       {6, "0300"},     {7, "0003"},     {8, "03000000"}, {9, "00000003"},
      {10, "03"},      {11, "03"},      {12, "07000000"},
  };
  for (const Case& c : cases) {
    LoopbackPeer peer;
    CTcpClient client;
    client.SetHeaderMode(c.mode);
    ASSERT_EQ(client.Connect("127.0.0.1", peer.Port()), 0);
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(PumpUntil(client, [&] { return client.GetState() == CTcpClient::kConnected; }));
    ASSERT_EQ(client.SendPacket(3, "abc"), 0);
    client.Pump();
    std::string header = FromHex(c.header_for_3);
    EXPECT_EQ(ToHex(peer.Receive(header.size() + 3)), ToHex(header + "abc")) << "mode " << c.mode;
    // The same header coming back frames the same body; a trailing byte stays for later.
    ASSERT_TRUE(peer.Send(header + "xyz" + header.substr(0, 1)));
    char buf[8] = {};
    int n = -1;
    PumpUntil(client, [&] { return (n = client.ReadPacket(buf, sizeof(buf))) != -1; });
    EXPECT_EQ(n, 3) << "mode " << c.mode;
    EXPECT_EQ(std::string(buf, 3), "xyz") << "mode " << c.mode;
  }
  // A length the 8-bit field cannot hold is refused rather than sent cut.
  LoopbackPeer peer;
  CTcpClient client;
  client.SetHeaderMode(4);
  client.Connect("127.0.0.1", peer.Port());
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE(PumpUntil(client, [&] { return client.GetState() == CTcpClient::kConnected; }));
  std::string big(300, 'b');
  EXPECT_EQ(client.SendPacket(300, big.data()), -1);
  EXPECT_EQ(client.GetState(), CTcpClient::kConnected);
}

TEST(TcpClient, ConnectionRefusedAndNames) {
  CTcpClient client;
  EXPECT_EQ(client.SendPacket(1, "x"), -4);
  int closed_port = 0;
  {
    LoopbackPeer gone;
    closed_port = gone.Port();
  }
  ASSERT_EQ(client.Connect("127.0.0.1", closed_port), 0);
  EXPECT_EQ(client.GetState(), CTcpClient::kConnecting);
  ASSERT_TRUE(PumpUntil(client, [&] { return client.GetState() == CTcpClient::kClosed; }));
  EXPECT_EQ(client.GetFailureStage(), CTcpClient::kConnect);

  // "localhost" is looked up (the hosts file answers, no query leaves the machine).
  LoopbackPeer peer;
  ASSERT_EQ(client.Connect("localhost", peer.Port()), 0);
  ASSERT_TRUE(peer.Accept());
  EXPECT_TRUE(PumpUntil(client, [&] { return client.GetState() == CTcpClient::kConnected; }));
}

}  // namespace

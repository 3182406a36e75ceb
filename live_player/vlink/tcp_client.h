// Non-blocking IPv4 TCP client with length-framed packets and optional RC4 per direction.
// It never waits: the owner calls Pump again and again and reads the state afterwards.
#pragma once

#include <winsock2.h>

#include <functional>

#include "base/lock.h"
#include "rc4.h"
#include "ring_buf.h"

// Header layouts, by mode: bytes, width and order of the length, and whether it counts
// the header itself. The control link uses mode 2.
struct PacketHeaderMode {
  int bytes;
  bool big_endian;
  bool counts_header;
};
// Modes 0 to 12; other values read as mode 2.
PacketHeaderMode HeaderModeOf(int mode);

class CTcpClient {
 public:
  enum State { kClosed = 0, kConnecting = 1, kConnected = 2 };
  enum FailureStage { kPeerClosed = 0, kCreate = 1, kSend = 2, kReceive = 3, kConnect = 4 };
  static constexpr int kIoBufferSize = 65536;
  // What a peer may make this client hold. The link carries short JSON texts; a longer body
  // is not one of them, and a peer that sends faster than the owner reads is not a control
  // server. Past either bound the connection fails as a broken one does (the owner sees it
  // closed and connects again), instead of growing the rings toward the address space.
  static constexpr int kMaxPacketBody = 1 << 20;
  static constexpr int kMaxReceiveBacklog = 2 * kMaxPacketBody + kIoBufferSize;

  CTcpClient();
  virtual ~CTcpClient();
  CTcpClient(const CTcpClient&) = delete;
  CTcpClient& operator=(const CTcpClient&) = delete;

  // How long Connect waits for a host name's lookup; one that takes longer counts as not
  // found.
  static constexpr DWORD kResolveBoundMs = 10000;

  // 0: the attempt is under way (its outcome shows in the state after Pump); -1: the name
  // is not found (or its lookup was given up); -2: the name has no IPv4 address. Both
  // failures leave the client closed. A host name's lookup is the one wait in here: it is
  // bounded by kResolveBoundMs and given up once the cut given to SetResolveCut holds.
  int Connect(const char* host, int port);
  // The owner's stop, looked at while Connect waits for a name's lookup. Before Connect.
  void SetResolveCut(std::function<bool()> cut) { resolve_cut_ = std::move(cut); }
  // Moves whatever the socket allows right now. Returns -2 when closed.
  int Pump();
  // Queues one packet; nothing reaches the socket before the next Pump. -4 when not
  // connected; -1 for a length the header mode cannot carry; -5 when the send queue cannot
  // grow, in which case the connection is closed rather than left with half a packet.
  int SendPacket(int length, const char* body);
  // Body length of the complete packet at the front, else 0; -1 for a broken header, which
  // a length past kMaxPacketBody is too.
  // Packets with an empty body are dropped here: they would otherwise read as "nothing
  // complete yet" and hold back every packet behind them.
  int PeekPacketSize();
  // Body length copied (no terminator); -1 no complete packet; -2 buffer too small (the
  // packet stays); -3 broken header (the client is closed).
  int ReadPacket(char* buffer, int size);
  void SetSendKey(const char* key, int length);
  void SetRecvKey(const char* key, int length);
  void Close();

  // Only for framings other than the link's; set it before connecting.
  void SetHeaderMode(int mode);
  int GetState();
  int GetLastError() const { return last_error_; }
  int GetFailureStage() const { return failure_stage_; }

 private:
  enum Attempt { kNotStarted, kInProgress, kDone, kFailed };

  void CloseLocked();
  void BuildHeader(int length, unsigned char* header, int* header_size) const;
  int SendPump();
  int RecvPump();

  int last_error_ = 0;
  int failure_stage_ = 0;
  CRingBuf send_ring_;
  CRingBuf recv_ring_;
  sockaddr_in remote_{};
  Attempt attempt_ = kNotStarted;
  Rc4State send_cipher_;
  Rc4State recv_cipher_;
  SOCKET socket_ = INVALID_SOCKET;
  int header_mode_ = 2;
  int state_ = kClosed;
  char* io_buffer_ = nullptr;
  bool wsa_started_ = false;
  std::function<bool()> resolve_cut_;
  CriticalSection lock_;
};

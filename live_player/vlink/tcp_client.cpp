/*
 * Implements a non-blocking IPv4 TCP client that frames packets with a length header and can run
 * RC4 in each direction. Connect resolves the host and starts a non-blocking connect. Pump then
 * polls that connect with a zero-timeout select and, once connected, drains the send ring to the
 * socket and fills the receive ring from it. SendPacket enciphers header and body into the send
 * ring, while PeekPacketSize and ReadPacket parse frames from the receive ring after recv_cipher_
 * has run over it. Any close or new Connect clears both keys, so SetSendKey and SetRecvKey follow
 * each Connect.
 */
#include "tcp_client.h"

#include <ws2tcpip.h>

#include <cstdlib>

#include "host_resolver.h"

namespace {

// Indexed by mode: {header bytes, big-endian, length counts the header}. Mode 2 is a 4-byte
// little-endian length that includes the header, so a 10-byte body goes out as 0E 00 00 00 and
// then the body. Modes 4/5 and 10/11 share a layout.
constexpr PacketHeaderMode kModes[13] = {
    {2, false, true}, {2, true, true},  {4, false, true}, {4, true, true},  {1, false, true},
    {1, false, true}, {2, false, false}, {2, true, false}, {4, false, false}, {4, true, false},
    {1, false, false}, {1, false, false}, {4, false, true}};
// Mode 12 is framed apart: four header bytes whose low three carry a little-endian length and
// whose fourth is written as zero and ignored on reading.
constexpr int kMode24Bit = 12;

bool IsDottedAddress(const char* host) {
  if (*host == '\0') return false;
  for (const char* p = host; *p != '\0'; ++p) {
    if ((*p < '0' || *p > '9') && *p != '.') return false;
  }
  return true;
}

// The largest value the length field of a mode can hold.
unsigned long long FieldLimit(int mode) {
  // For example, a 2-byte field holds at most 65535; mode 12 has four header bytes but only 24
  // bits of length.
  if (mode == kMode24Bit) return 0xFFFFFFULL;
  return (1ULL << (8 * HeaderModeOf(mode).bytes)) - 1;
}

}  // namespace

PacketHeaderMode HeaderModeOf(int mode) {
  return (mode >= 0 && mode <= 12) ? kModes[mode] : kModes[2];
}

CTcpClient::CTcpClient() {
  WSADATA data;
  // WSACleanup runs in the destructor only when this startup succeeded, keeping Winsock's start
  // and cleanup counts balanced per client.
  wsa_started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  io_buffer_ = new char[kIoBufferSize];
}

CTcpClient::~CTcpClient() {
  {
    ScopedLock hold(lock_);
    state_ = kClosed;
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    socket_ = INVALID_SOCKET;
    delete[] io_buffer_;
    io_buffer_ = nullptr;
  }
  if (wsa_started_) ::WSACleanup();
}

int CTcpClient::Connect(const char* host, int port) {
  in_addr address{};
  int resolve_failure = 0;
  if (host == nullptr) {
    resolve_failure = -1;
  } else if (IsDottedAddress(host)) {
    address.s_addr = ::inet_addr(host);
  } else {
    // The lookup runs before lock_ is taken, so a slow name does not hold up other calls on this
    // client.
    switch (ResolveHostIPv4(host, &address, kResolveBoundMs, resolve_cut_)) {
      case ResolveResult::kOk:
        break;
      case ResolveResult::kNotIPv4:
        resolve_failure = -2;
        break;
      case ResolveResult::kNotFound:
      case ResolveResult::kGaveUp:
        resolve_failure = -1;
        break;
    }
  }

  ScopedLock hold(lock_);
  // A failed lookup leaves the client closed, with empty rings and no keys.
  if (resolve_failure != 0) {
    send_ring_.Clear();
    recv_ring_.Clear();
    CloseLocked();
    Rc4SetKey(send_cipher_, nullptr, 0);
    Rc4SetKey(recv_cipher_, nullptr, 0);
    return resolve_failure;
  }
  CloseLocked();

  remote_ = sockaddr_in{};
  remote_.sin_family = AF_INET;
  remote_.sin_addr = address;
  remote_.sin_port = ::htons(static_cast<u_short>(port));
  attempt_ = kFailed;
  socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_ == INVALID_SOCKET) {
    last_error_ = ::WSAGetLastError();
    failure_stage_ = kCreate;
  } else {
    u_long non_blocking = 1;
    ::ioctlsocket(socket_, FIONBIO, &non_blocking);
    int rc = ::connect(socket_, reinterpret_cast<sockaddr*>(&remote_), sizeof(remote_));
    // A non-blocking connect normally answers WSAEWOULDBLOCK; its outcome is learned in Pump.
    if (rc == 0 || ::WSAGetLastError() == WSAEWOULDBLOCK) {
      attempt_ = kInProgress;
    } else {
      last_error_ = ::WSAGetLastError();
    }
  }
  send_ring_.Clear();
  recv_ring_.Clear();
  Rc4SetKey(send_cipher_, nullptr, 0);
  Rc4SetKey(recv_cipher_, nullptr, 0);
  // kConnecting and 0 are returned even when the socket could not be made or connect failed at
  // once; Pump then closes the client and returns -1.
  state_ = kConnecting;
  return 0;
}

int CTcpClient::Pump() {
  ScopedLock hold(lock_);
  if (state_ == kConnecting) {
    if (socket_ == INVALID_SOCKET) {
      CloseLocked();
      return -1;
    }
    bool failed = attempt_ == kFailed;
    if (!failed) {
      fd_set writable;
      fd_set broken;
      FD_ZERO(&writable);
      FD_ZERO(&broken);
      FD_SET(socket_, &writable);
      FD_SET(socket_, &broken);
      timeval zero{0, 0};
      // Windows reports a refused non-blocking connect in the exception set, not as a
      // writable socket with SO_ERROR set as BSD sockets do.
      if (::select(0, nullptr, &writable, &broken, &zero) == SOCKET_ERROR) {
        last_error_ = ::WSAGetLastError();
        failed = true;
      } else if (FD_ISSET(socket_, &broken)) {
        int error = 0;
        int len = sizeof(error);
        ::getsockopt(socket_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len);
        last_error_ = error;
        failed = true;
      } else if (FD_ISSET(socket_, &writable)) {
        attempt_ = kDone;
        state_ = kConnected;
      }
    }
    if (failed) {
      attempt_ = kFailed;
      failure_stage_ = kConnect;
      CloseLocked();
      return -1;
    }
    return 0;
  }
  // Data queued while connecting first moves on the Pump after the one that saw the connection
  // complete.
  if (state_ == kConnected) {
    if (SendPump() < 0) {
      CloseLocked();
      return -1;
    }
    if (state_ == kConnected && RecvPump() < 0) {
      CloseLocked();
      return -1;
    }
    return 0;
  }
  return -2;
}

int CTcpClient::SendPump() {
  int sent = 0;
  for (;;) {
    int length = 0;
    // The ring may wrap, so it is sent in contiguous pieces until empty or the socket would block;
    // the rest stays queued for the next Pump.
    const char* data = send_ring_.Contiguous(&length);
    if (length <= 0) return sent;
    int rc = ::send(socket_, data, length, 0);
    if (rc == SOCKET_ERROR) {
      int error = ::WSAGetLastError();
      if (error == WSAEWOULDBLOCK) return sent;
      last_error_ = error;
      failure_stage_ = kSend;
      return -1;
    }
    if (rc == 0) {
      last_error_ = ::WSAGetLastError();
      failure_stage_ = kSend;
      return -1;
    }
    send_ring_.Remove(rc);
    sent += rc;
  }
}

int CTcpClient::RecvPump() {
  int received = 0;
  for (;;) {
    // Reads until the socket would block, so one Pump takes in everything that has arrived.
    int rc = ::recv(socket_, io_buffer_, kIoBufferSize, 0);
    if (rc == SOCKET_ERROR) {
      int error = ::WSAGetLastError();
      if (error == WSAEWOULDBLOCK) return received;
      last_error_ = error;
      failure_stage_ = kReceive;
      return -1;
    }
    if (rc == 0) {
      failure_stage_ = kPeerClosed;
      return -1;
    }
    // Checked before the cipher runs; the bound is 2 MiB plus 64 KiB, 2,162,688 bytes of unread
    // data.
    if (recv_ring_.Used() + rc > kMaxReceiveBacklog) {
      last_error_ = WSAENOBUFS;
      failure_stage_ = kReceive;
      return -1;
    }
    Rc4Crypt(recv_cipher_, io_buffer_, io_buffer_, rc);
    // These bytes are already out of the socket and through the cipher: dropping them
    // would leave the stream out of step, so a ring that cannot take them ends the link.
    if (!recv_ring_.Append(io_buffer_, rc)) {
      last_error_ = WSAENOBUFS;
      failure_stage_ = kReceive;
      return -1;
    }
    received += rc;
  }
}

void CTcpClient::BuildHeader(int length, unsigned char* header, int* header_size) const {
  PacketHeaderMode mode = HeaderModeOf(header_mode_);
  unsigned long long value = static_cast<unsigned long long>(length);
  // Mode 2 turns a 10-byte body into 14; mode 6, which does not count its header, keeps 10.
  if (mode.counts_header) value += static_cast<unsigned>(mode.bytes);
  *header_size = mode.bytes;
  if (header_mode_ == kMode24Bit) {
    header[0] = static_cast<unsigned char>(value);
    header[1] = static_cast<unsigned char>(value >> 8);
    header[2] = static_cast<unsigned char>(value >> 16);
    header[3] = 0;
    return;
  }
  for (int k = 0; k < mode.bytes; ++k) {
    // Big-endian puts the high byte first: 300 is 01 2C in a 2-byte big-endian header, 2C 01 in a
    // little-endian one.
    int shift = mode.big_endian ? 8 * (mode.bytes - 1 - k) : 8 * k;
    header[k] = static_cast<unsigned char>(value >> shift);
  }
}

int CTcpClient::SendPacket(int length, const char* body) {
  ScopedLock hold(lock_);
  if (state_ != kConnected) return -4;
  if (length < 0 || (length > 0 && body == nullptr)) return -1;
  PacketHeaderMode mode = HeaderModeOf(header_mode_);
  // For example, mode 0 (2 bytes, counting the header) carries bodies of at most 65533 bytes.
  unsigned long long field =
      static_cast<unsigned long long>(length) + (mode.counts_header ? mode.bytes : 0);
  // A length the field cannot hold would go out truncated and desynchronise the peer.
  if (field > FieldLimit(header_mode_)) return -1;

  unsigned char header[4];
  int header_size = 0;
  BuildHeader(length, header, &header_size);
  // Room for the whole packet first: a packet half in the queue would corrupt the stream.
  if (!send_ring_.Reserve(header_size + length) ||
      static_cast<long long>(header_size) + length > 0x7FFFFFFFLL) {
    last_error_ = WSAENOBUFS;
    failure_stage_ = kSend;
    CloseLocked();
    return -5;
  }
  // The header takes keystream before the body, in the order the bytes go on the wire, so both
  // ends step the stream cipher in sync.
  Rc4Crypt(send_cipher_, header, header, header_size);
  send_ring_.Append(header, header_size);
  if (!Rc4HasKey(send_cipher_)) {
    send_ring_.Append(body, length);
    return 0;
  }
  // Enciphered through io_buffer_ in pieces of at most 64 KiB, so the caller's body is left
  // unchanged.
  for (int offset = 0; offset < length;) {
    int piece = length - offset;
    if (piece > kIoBufferSize) piece = kIoBufferSize;
    Rc4Crypt(send_cipher_, body + offset, io_buffer_, piece);
    send_ring_.Append(io_buffer_, piece);
    offset += piece;
  }
  return 0;
}

int CTcpClient::PeekPacketSize() {
  ScopedLock hold(lock_);
  PacketHeaderMode mode = HeaderModeOf(header_mode_);
  for (;;) {
    int used = recv_ring_.Used();
    if (used < mode.bytes) return 0;
    unsigned char header[4] = {0, 0, 0, 0};
    recv_ring_.Peek(header, mode.bytes);
    unsigned long long value = 0;
    if (header_mode_ == kMode24Bit) {
      value = header[0] | (header[1] << 8) | (static_cast<unsigned>(header[2]) << 16);
    } else {
      for (int k = 0; k < mode.bytes; ++k) {
        int shift = mode.big_endian ? 8 * (mode.bytes - 1 - k) : 8 * k;
        value |= static_cast<unsigned long long>(header[k]) << shift;
      }
    }
    // Makes value the whole packet's size: in mode 6 a field of 10 means 12 bytes on the wire.
    if (!mode.counts_header) value += static_cast<unsigned>(mode.bytes);
    if (value < static_cast<unsigned>(mode.bytes)) return -1;
    if (value - static_cast<unsigned>(mode.bytes) > static_cast<unsigned>(kMaxPacketBody)) {
      return -1;
    }
    if (value == static_cast<unsigned>(mode.bytes)) {
      recv_ring_.Remove(mode.bytes);
      continue;
    }
    // Mode 2 with header 0E 00 00 00 needs 14 bytes: with 9 buffered this returns 0, with 14 or
    // more it returns 10.
    if (value > static_cast<unsigned long long>(used)) return 0;
    return static_cast<int>(value) - mode.bytes;
  }
}

int CTcpClient::ReadPacket(char* buffer, int size) {
  ScopedLock hold(lock_);
  int n = PeekPacketSize();
  if (n == 0) return -1;
  if (n < 0) {
    CloseLocked();
    return -3;
  }
  // A negative size counts as its magnitude, so -100 allows 100 bytes.
  long long room = size < 0 ? -static_cast<long long>(size) : size;
  if (n > room) return -2;
  recv_ring_.Remove(HeaderModeOf(header_mode_).bytes);
  recv_ring_.Read(buffer, n);
  return n;
}

void CTcpClient::SetSendKey(const char* key, int length) {
  ScopedLock hold(lock_);
  Rc4SetKey(send_cipher_, key, length);
}

void CTcpClient::SetRecvKey(const char* key, int length) {
  ScopedLock hold(lock_);
  Rc4SetKey(recv_cipher_, key, length);
}

void CTcpClient::Close() {
  ScopedLock hold(lock_);
  CloseLocked();
}

void CTcpClient::CloseLocked() {
  // Closing a closed client does nothing.
  if (state_ == kClosed) return;
  if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  socket_ = INVALID_SOCKET;
  Rc4SetKey(send_cipher_, nullptr, 0);
  Rc4SetKey(recv_cipher_, nullptr, 0);
  state_ = kClosed;
}

void CTcpClient::SetHeaderMode(int mode) {
  ScopedLock hold(lock_);
  header_mode_ = (mode >= 0 && mode <= 12) ? mode : 2;
}

int CTcpClient::GetState() {
  ScopedLock hold(lock_);
  return state_;
}

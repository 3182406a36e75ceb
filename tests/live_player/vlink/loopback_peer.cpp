/*
 * A loopback TCP listener on a port the system picks, which a test connects one client to and then
 * drives with raw bytes, plus two hex converters. The constructor starts Winsock, binds, listens
 * and reads back the port; Accept must succeed before Send or Receive, which both use the one
 * accepted socket. The destructor closes the connection, then the listener, and balances the
 * constructor's WSAStartup with WSACleanup. FromHex and ToHex map each byte to two hex digits and
 * back.
 */
#include "loopback_peer.h"

#include <ws2tcpip.h>

#include <cstdio>

LoopbackPeer::LoopbackPeer() {
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  // Port 0 asks the system for any free port; getsockname below reads back the one it chose.
  addr.sin_port = 0;
  ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::listen(listener_, 4);
  int len = sizeof(addr);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ::ntohs(addr.sin_port);
}

LoopbackPeer::~LoopbackPeer() {
  CloseConnection();
  CloseListener();
  ::WSACleanup();
}

bool LoopbackPeer::Accept(int timeout_ms) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(listener_, &readable);
  // The time-out is split into seconds and microseconds: 1500 ms becomes {1, 500000}.
  timeval wait{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  // Only a readable listener, meaning a waiting connection, makes select return 1, so accept is
  // never called on a time-out or error and cannot block.
  if (::select(0, &readable, nullptr, nullptr, &wait) != 1) return false;
  conn_ = ::accept(listener_, nullptr, nullptr);
  return conn_ != INVALID_SOCKET;
}

bool LoopbackPeer::Send(const std::string& bytes) {
  size_t done = 0;
  // send may take fewer bytes than offered, so the loop resends the rest and gives up on the first
  // error or zero.
  while (done < bytes.size()) {
    int rc = ::send(conn_, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
    if (rc <= 0) return false;
    done += static_cast<size_t>(rc);
  }
  return true;
}

std::string LoopbackPeer::Receive(size_t n, int timeout_ms) {
  std::string out;
  DWORD start = ::GetTickCount();
  while (out.size() < n) {
    // Unsigned tick arithmetic survives the counter wrapping; the cast to int turns an overrun
    // into a negative value that ends the loop.
    DWORD left = static_cast<DWORD>(timeout_ms) - (::GetTickCount() - start);
    if (static_cast<int>(left) <= 0) break;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(conn_, &readable);
    timeval wait{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
    if (::select(0, &readable, nullptr, nullptr, &wait) != 1) break;
    char buf[65536];
    size_t want = n - out.size();
    // Each read asks for no more than is still wanted, so the result never exceeds n bytes.
    int rc = ::recv(conn_, buf, static_cast<int>(want < sizeof(buf) ? want : sizeof(buf)), 0);
    if (rc <= 0) break;
    out.append(buf, static_cast<size_t>(rc));
  }
  return out;
}

void LoopbackPeer::CloseConnection() {
  if (conn_ != INVALID_SOCKET) ::closesocket(conn_);
  conn_ = INVALID_SOCKET;
}

void LoopbackPeer::CloseListener() {
  if (listener_ != INVALID_SOCKET) ::closesocket(listener_);
  listener_ = INVALID_SOCKET;
}

std::string FromHex(const char* hex) {
  std::string out;
  // A trailing odd digit is skipped: "abc" yields the single byte 0xab.
  for (; hex[0] != '\0' && hex[1] != '\0'; hex += 2) {
    unsigned v = 0;
    std::sscanf(hex, "%2x", &v);
    out.push_back(static_cast<char>(v));
  }
  return out;
}

std::string ToHex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof(two), "%02x", c);
    out += two;
  }
  return out;
}

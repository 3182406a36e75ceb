// The far end of a CTcpClient in tests: a blocking loopback listener that accepts one
// connection and sends or receives raw bytes, with generous time-outs so a loaded machine
// only slows a test down.
#pragma once

#include <winsock2.h>

#include <string>

class LoopbackPeer {
 public:
  LoopbackPeer();
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  int Port() const { return port_; }
  bool Accept(int timeout_ms = 10000);
  bool Send(const std::string& bytes);
  // Exactly n bytes, or what came before the time-out or a close.
  std::string Receive(size_t n, int timeout_ms = 10000);
  void CloseConnection();
  void CloseListener();

 private:
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET conn_ = INVALID_SOCKET;
  int port_ = 0;
};

// Bytes written as hex ("0d000000"), for expectations copied from another implementation.
std::string FromHex(const char* hex);
std::string ToHex(const std::string& bytes);

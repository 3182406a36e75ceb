// One non-blocking named pipe of a session: whole-frame writes under a re-entrant lock and a
// polling reader that cuts frames out of what has arrived.
#pragma once

// <windows.h> first, always: it renames SendMessage to SendMessageW, and every file that
// sees IPCPipe must agree on the member's name.
#include <windows.h>

#include <functional>
#include <string>

#include "base/lock.h"
#include "base/scoped_handle.h"
#include "ipc/ipc_frame.h"
#include "ipc/ipc_param.h"

// Own result codes; bit 29 keeps them apart from Win32 error numbers.
constexpr int IPC_ERROR_STOPPED = 0x20000001;
constexpr int IPC_ERROR_NO_PIPE = 0x20000004;
// The peer sent what no sender of the system sends (a frame past kMaxFrameBytes, more than
// kMaxMessageParams params) or what this process could not hold in memory: the reader gives
// up on the connection, as on a broken pipe.
constexpr int IPC_ERROR_BAD_MESSAGE = 0x20000005;
// A message whose frame would be past kMaxFrameBytes: nothing was written, the pipe is fine.
constexpr int IPC_ERROR_TOO_LARGE = 0x20000006;

// Both pipes are created with these buffer sizes; a write never offers more than fits.
constexpr DWORD kIPCPipeBufferSize = 20480;
constexpr DWORD kIPCPipeMaxInstances = 10;

class IPCPipe {
 public:
  using SendErrorCallback = std::function<void(int level, const char* text)>;

  // Takes ownership of the pipe handle. stop_event belongs to the service and may be null.
  IPCPipe(HANDLE pipe, HANDLE stop_event) : pipe_(pipe), stop_event_(stop_event) {}
  IPCPipe(const IPCPipe&) = delete;
  IPCPipe& operator=(const IPCPipe&) = delete;

  HANDLE Handle() const { return pipe_.Get(); }
  CriticalSection& Lock() { return lock_; }
  bool IsBroken() const { return broken_; }
  void SetSendErrorCallback(SendErrorCallback cb) { send_error_ = std::move(cb); }

  // One message (Header {0,0,0} + params) as one frame. 0, IPC_ERROR_TOO_LARGE, or the
  // Win32 error of the write.
  int SendMessage(const IPCParam* params, size_t count);
  // One param alone, without a Header, as one frame.
  int SendReply(const IPCParam& reply);
  // Blocks until a message with a non-empty body is read (0), the pipe fails (its Win32
  // error), the peer breaks the bounds of a message (IPC_ERROR_BAD_MESSAGE; the pipe then
  // counts as broken) or the stop event is signalled (IPC_ERROR_STOPPED). Never throws.
  int ReadMessage(IPCMessage& message);
  // Server end: waits for the player to open this pipe, polling every 100 ms. 0 once it has
  // (also when it has already closed it again); IPC_ERROR_STOPPED on a stop or a closed
  // pipe; any other Win32 error of the pipe.
  int WaitConnect();
  // Writes all bytes of data; see the .cpp for why it goes in pieces.
  int WriteAll(const char* data, size_t length);
  // Closes the handle under the lock, so the reader is never mid-call on a closed handle.
  void Close();

  FrameCut ExtractFrame(IPCMessage& message) { return buffer_.ExtractFrame(message); }

 private:
  int SendFrame(const std::string& body);
  int ReadBuffered(IPCMessage& message);
  int ReadLoop(IPCMessage& message);
  bool StopRequested() const;

  kit::ScopedHandle pipe_;
  HANDLE stop_event_;
  CriticalSection lock_;
  FrameBuffer buffer_;
  DWORD last_bytes_tick_ = 0;  // reader only: when bytes last arrived (GetTickCount)
  SendErrorCallback send_error_;
  volatile bool broken_ = false;
};

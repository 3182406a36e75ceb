#include "ipc/ipc_pipe.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace {

// Wine never accepts a non-blocking write larger than the free space of the pipe buffer (and
// Windows does the same once the buffer is full), so one WriteFile of a large remainder
// could be refused forever. Pieces of this size always fit once the reader has drained a
// little; the bytes on the wire are the same.
constexpr size_t kWriteChunk = 4096;
// Consecutive zero-byte writes before the writer starts giving up its time slice.
constexpr int kSpinsBeforeYield = 64;
// Up to what the pipe's buffer holds in one step: each step is two calls into the Wine
// server, and at 1 KiB a step a message of a few MiB (a long event, or a broken peer's frame
// read up to the bound) took seconds, minutes in the emulated guest.
constexpr DWORD kReadChunk = 16 * 1024;
constexpr DWORD kIdleSleepMs = 10;
// While notes keep coming (a player's frames, 25 to 60 a second) the pipe is polled every
// millisecond: a frame note that waited out a 10 ms sleep would reach the library's copy
// after the player had already written the next frame over it. Once the stream has been
// quiet this long, the reader falls back to the idle poll.
constexpr DWORD kBusySleepMs = 1;
constexpr DWORD kBusyWindowMs = 200;
constexpr DWORD kConnectPollMs = 100;

}  // namespace

bool IPCPipe::StopRequested() const {
  return stop_event_ != nullptr && ::WaitForSingleObject(stop_event_, 0) == WAIT_OBJECT_0;
}

int IPCPipe::WriteAll(const char* data, size_t length) {
  size_t written = 0;
  int idle = 0;
  while (written < length) {
    const DWORD want = static_cast<DWORD>(std::min(length - written, kWriteChunk));
    DWORD done = 0;
    if (!::WriteFile(pipe_.Get(), data + written, want, &done, nullptr)) {
      const int err = static_cast<int>(::GetLastError());
      char text[64];
      std::snprintf(text, sizeof text, "Send Error: ErrCode = %d\r\n", err);
      ::OutputDebugStringA(text);
      if (send_error_) {
        std::snprintf(text, sizeof text, "Tarnix Pipe Send Error: ErrCode = %d", err);
        send_error_(4, text);
      }
      return err;
    }
    written += done;
    if (done != 0) {
      idle = 0;
      continue;
    }
    // Pipe full: the reader polls every 10 ms, so spinning flat out only burns the core it
    // needs. Yield, and leave for good if the session is shutting down.
    if (StopRequested()) return IPC_ERROR_STOPPED;
    if (++idle < kSpinsBeforeYield) {
      ::SwitchToThread();
    } else {
      ::Sleep(1);
    }
  }
  return 0;
}

int IPCPipe::SendFrame(const std::string& body) {
  // The reader ends a connection on a frame this large; refusing it here keeps one oversized
  // event (a long list from a server's answer) from ending the whole session.
  if (FrameSize(body) > kMaxFrameBytes) return IPC_ERROR_TOO_LARGE;
  const std::string frame = BuildFrame(body);
  ScopedLock guard(lock_);
  if (!pipe_) return ERROR_INVALID_HANDLE;
  const int rc = WriteAll(frame.data(), frame.size());
  if (rc != 0) broken_ = true;
  return rc;
}

int IPCPipe::SendMessage(const IPCParam* params, size_t count) {
  return SendFrame(SerializeMessage(params, count));
}

int IPCPipe::SendReply(const IPCParam& reply) {
  std::string body;
  reply.Serialize(body);
  return SendFrame(body);
}

int IPCPipe::ReadMessage(IPCMessage& message) {
  // The caller is the IPC thread, and in the library that thread runs in the game's process:
  // an exception leaving it would end the game. Memory that runs out while a message is held
  // or parsed ends this connection instead.
  try {
    const int rc = ReadBuffered(message);
    return rc != -1 ? rc : ReadLoop(message);
  } catch (const std::bad_alloc&) {
    broken_ = true;
    return IPC_ERROR_BAD_MESSAGE;
  }
}

// A message already buffered (0), a broken peer (IPC_ERROR_BAD_MESSAGE), or -1 for none.
int IPCPipe::ReadBuffered(IPCMessage& message) {
  // A frame whose body unescapes to nothing is no message; the next frame may already be
  // buffered behind it, so keep cutting.
  for (;;) {
    switch (buffer_.ExtractFrame(message)) {
      case FrameCut::kNone:
        return -1;
      case FrameCut::kBroken:
        broken_ = true;
        return IPC_ERROR_BAD_MESSAGE;
      case FrameCut::kMessage:
        if (!message.raw.empty()) return 0;
        break;
    }
  }
}

int IPCPipe::ReadLoop(IPCMessage& message) {
  for (;;) {
    if (StopRequested()) return IPC_ERROR_STOPPED;
    bool got_bytes = false;
    {
      ScopedLock guard(lock_);
      if (!pipe_) {
        broken_ = true;
        return ERROR_INVALID_HANDLE;
      }
      char peek;
      DWORD peeked = 0, available = 0;
      if (!::PeekNamedPipe(pipe_.Get(), &peek, 1, &peeked, &available, nullptr)) {
        broken_ = true;
        return static_cast<int>(::GetLastError());
      }
      if (available > 0) {
        char chunk[kReadChunk];
        DWORD got = 0;
        if (!::ReadFile(pipe_.Get(), chunk, kReadChunk, &got, nullptr)) {
          broken_ = true;
          return static_cast<int>(::GetLastError());
        }
        if (!buffer_.Append(chunk, got)) {
          broken_ = true;
          return IPC_ERROR_BAD_MESSAGE;
        }
        got_bytes = true;
        last_bytes_tick_ = ::GetTickCount();
        const int rc = ReadBuffered(message);
        if (rc != -1) return rc;
      }
    }
    if (!got_bytes) {
      ::Sleep(::GetTickCount() - last_bytes_tick_ < kBusyWindowMs ? kBusySleepMs : kIdleSleepMs);
    }
  }
}

int IPCPipe::WaitConnect() {
  for (;;) {
    if (StopRequested()) return IPC_ERROR_STOPPED;
    DWORD err = 0;
    {
      // Under the lock, as every other call on the handle: Close() cannot take it away
      // between the test and the call, and a closed pipe is a stop, never a connection.
      ScopedLock guard(lock_);
      if (!pipe_) return IPC_ERROR_STOPPED;
      if (::ConnectNamedPipe(pipe_.Get(), nullptr)) return 0;
      err = ::GetLastError();
    }
    // "Connected": the player opened the pipe before this call. "No data": it opened the pipe
    // and has closed it again; that is a connection too, whose read then ends at once.
    if (err == ERROR_PIPE_CONNECTED || err == ERROR_NO_DATA) return 0;
    // A non-blocking pipe answers "listening" until a client opens it; any other error is
    // a pipe that will not connect.
    if (err != ERROR_PIPE_LISTENING) return static_cast<int>(err);
    if (stop_event_ != nullptr) {
      if (::WaitForSingleObject(stop_event_, kConnectPollMs) == WAIT_OBJECT_0) {
        return IPC_ERROR_STOPPED;
      }
    } else {
      ::Sleep(kConnectPollMs);
    }
  }
}

void IPCPipe::Close() {
  ScopedLock guard(lock_);
  broken_ = true;
  pipe_.Close();
}

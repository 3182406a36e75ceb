// The client library's side of a player session, for end-to-end tests of player programs:
// it creates the session's two server pipes, starts the player with the library's command
// line (no program path in front), records every note in arrival order, maps the frame
// block when it is announced and reads each new frame under the FrameLock, as the library
// does, and sends commands.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/scoped_handle.h"
#include "ipc/ipc_service.h"

namespace kit_test {

struct DriverNote {
  int id = 0;  // NOTE_* or the first Int32 param
  std::vector<IPCParam> params;
};

// One frame as read from the block under the FrameLock after a NOTE_NEW_FRAME.
struct DriverFrame {
  int32_t tag = 0;
  int32_t dim1 = 0;
  int32_t dim2 = 0;
  uint32_t seq = 0;         // the test player's sequence number (first 4 pixel bytes)
  bool pattern_ok = false;  // every pixel byte as test_player wrote it
  bool copied = false;      // false when there was no block or the lock was not obtained
};

// Base64 (standard alphabet, "=" padding) of bytes, as the library encodes the arguments.
std::string Base64Encode(const std::string& bytes);
// "KITDRV" + process id + tick + counter: unique among parallel tests.
std::wstring UniqueSessionName();

class PlayerDriver : public IPCService {
 public:
  PlayerDriver();
  ~PlayerDriver() override;

  const std::wstring& Session() const { return Id(); }

  // Starts the IPC thread and then exe (a name beside the test, or a full path) with
  // "/ipc <session> /pid <pid> /videoinfo <base64> /initstatus <base64>".
  bool StartPlayer(const std::wstring& exe, const std::string& videoinfo_json,
                   const std::string& initstatus_json = "{}",
                   DWORD pid = ::GetCurrentProcessId());
  // Starts exe with exactly this command line (without a program path unless given).
  bool StartProcess(const std::wstring& exe, const std::wstring& command_line);
  // The player's exit code, or -1000 on time-out.
  int WaitExit(DWORD timeout_ms);
  void KillPlayer();
  DWORD PlayerPid() const { return player_pid_; }
  HANDLE PlayerHandle() const { return player_.Get(); }

  // NOTE_INVOKE [1004, name, data], once the player has connected.
  int Command(const std::string& name, const std::string& data);

  // Next note in arrival order; false on time-out.
  bool NextNote(DriverNote& out, std::chrono::milliseconds wait);
  // Skips notes until one with this id; false on time-out.
  bool WaitForNote(int id, DriverNote* out, std::chrono::milliseconds wait);
  // Skips notes until an event whose text contains needle; returns that text or "".
  std::string WaitForEvent(const std::string& needle, std::chrono::milliseconds wait);
  // Ids of every note so far, in order.
  std::vector<int> NoteIds();

  std::vector<DriverFrame> Frames();
  bool WaitFrames(size_t count, std::chrono::milliseconds wait);
  std::wstring FrameEventName();
  std::wstring FrameMemoryName();

  // Takes or releases the player's FrameLock from the test thread, as a slow reader would.
  bool HoldFrameLock(DWORD timeout_ms);
  void ReleaseFrameLock();

  bool WaitDisconnected(std::chrono::milliseconds wait);
  bool Connected();

  // IPCService (IPC thread)
  int OnInvoke(int cmd, std::vector<IPCParam>& params, IPCParam* reply) override;
  void OnConnected() override;
  void OnDisconnected() override;

 private:
  void CopyFrame();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<DriverNote> notes_;
  std::vector<int> note_ids_;
  std::vector<DriverFrame> frames_;
  bool connected_ = false;
  bool disconnected_ = false;
  std::wstring event_name_;
  std::wstring memory_name_;

  // IPC thread only, except the lock handle, which the test thread may also wait on.
  kit::ScopedHandle frame_lock_;
  kit::ScopedHandle frame_mapping_;
  const uint8_t* frame_view_ = nullptr;

  kit::ScopedHandle player_;
  DWORD player_pid_ = 0;
};

}  // namespace kit_test

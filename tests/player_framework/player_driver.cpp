/*
 * Plays the client library's side of a player session so tests can drive a real player process.
 * The constructor makes the server pipes under a unique session name, and StartPlayer starts the
 * IPC thread before the process. On that thread OnInvoke records each note; for frame notes it
 * also opens the FrameLock event, maps the announced block and copies each new frame under the
 * lock. Test threads read these records through accessors that take mutex_ and wait on changed_,
 * which is notified on every recorded change. The destructor kills the player and closes the pipes
 * before ending the IPC thread, and unmaps the block last.
 */
#include "player_driver.h"

#include <atomic>
#include <cstdio>

#include "child_process.h"
#include "frame/frame_layout.h"
#include "test_frame_pattern.h"
#include "test_speed.h"

namespace kit_test {

namespace {

// Bounds both the IPC thread's wait for the FrameLock before reading a frame and the destructor's
// first wait for that thread to end.
constexpr DWORD kReaderLockWaitMs = 10000;

// Any backslash means a path to use as given; a bare name is taken from the test program's own
// folder.
std::wstring ExeBesideMe(const std::wstring& exe) {
  if (exe.find(L'\\') != std::wstring::npos) return exe;
  return kit_test::ExeDir() + exe;
}

// Widens each char on its own, which is right only for ASCII text such as Base64 output.
std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

}  // namespace

// Worked example: "{}" is the two bytes 0x7B 0x7D, so the loop body never runs. The two-byte tail
// builds v = 0x7B7D00, whose 6-bit groups 30, 55 and 52 give "e30", and one "=" pads it to "e30=".
std::string Base64Encode(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Whole 3-byte groups become 4 characters each; a tail of 1 or 2 bytes is handled below with
  // "==" or "=" padding, and an empty input gives an empty string.
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) |
                       (static_cast<uint8_t>(bytes[i + 1]) << 8) | static_cast<uint8_t>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  if (i + 1 == bytes.size()) {
    const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Process id and tick count as 8 hex digits each, plus a 4-digit per-process counter, so two
// drivers in one process within the same tick still differ.
std::wstring UniqueSessionName() {
  static std::atomic<int> counter{0};
  wchar_t name[64];
  std::swprintf(name, 64, L"KITDRV%08X%08X%04X", static_cast<unsigned>(::GetCurrentProcessId()),
                static_cast<unsigned>(::GetTickCount()), static_cast<unsigned>(++counter));
  return name;
}

// The server pipes are made here, under the new session name, so HasPipes can be checked before
// any player is started.
PlayerDriver::PlayerDriver() : IPCService(UniqueSessionName(), CreateServerPipes) {}

PlayerDriver::~PlayerDriver() {
  // The player is killed and the pipes closed first, so the IPC thread has no more messages to
  // wait for and can be stopped.
  KillPlayer();
  ClosePipes();
  // The IPC thread runs this driver's callbacks, which use everything below; none is freed
  // before it has ended. Its longest callback is a frame read waiting for the FrameLock, which
  // a test may still hold: the player is dead, so giving the lock back is safe.
  if (!StopThread(kReaderLockWaitMs)) {
    ReleaseFrameLock();
    WaitThread(INFINITE);
  }
  if (frame_view_ != nullptr) ::UnmapViewOfFile(frame_view_);
}

bool PlayerDriver::StartPlayer(const std::wstring& exe, const std::string& videoinfo_json,
                               const std::string& initstatus_json, DWORD pid) {
  wchar_t pid_text[16];
  // The pid defaults to this process, which is the one serving the pipes.
  std::swprintf(pid_text, 16, L"%lu", static_cast<unsigned long>(pid));
  const std::wstring cmd = L"/ipc " + Id() + L" /pid " + pid_text + L" /videoinfo " +
                           Widen(Base64Encode(videoinfo_json)) + L" /initstatus " +
                           Widen(Base64Encode(initstatus_json));
  // The IPC thread must be running before the player starts, so the pipes are served when it
  // connects.
  if (Start() != 0) return false;
  return StartProcess(exe, cmd);
}

bool PlayerDriver::StartProcess(const std::wstring& exe, const std::wstring& command_line) {
  const std::wstring path = ExeBesideMe(exe);
  // CreateProcessW may write into the command line buffer, so a writable copy is passed. The
  // program path goes in the first argument only, so the player sees no program name in front of
  // its switches.
  std::wstring cmd = command_line;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!::CreateProcessW(path.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
    return false;
  }
  ::CloseHandle(pi.hThread);
  // Only the process handle is kept, for waiting, killing and reading the exit code; the thread
  // handle is closed at once.
  player_.Reset(pi.hProcess);
  player_pid_ = pi.dwProcessId;
  return true;
}

int PlayerDriver::WaitExit(DWORD timeout_ms) {
  // -1000 stands both for "no player started" and for a time-out; a real exit code is returned
  // only after the process has ended.
  if (!player_) return -1000;
  if (::WaitForSingleObject(player_.Get(), timeout_ms) != WAIT_OBJECT_0) return -1000;
  DWORD code = 0;
  ::GetExitCodeProcess(player_.Get(), &code);
  return static_cast<int>(code);
}

void PlayerDriver::KillPlayer() {
  // Only a player still running is terminated, with exit code 99, and the wait is bounded at 5
  // seconds.
  if (player_ && ::WaitForSingleObject(player_.Get(), 0) != WAIT_OBJECT_0) {
    ::TerminateProcess(player_.Get(), 99);
    ::WaitForSingleObject(player_.Get(), 5000);
  }
}

int PlayerDriver::Command(const std::string& name, const std::string& data) {
  // A write to a pipe the player has not opened yet is lost; the library keeps such commands
  // until the connection is made, and so does this driver.
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits up to 30 scaled seconds for the connection, or for its end. After a time-out the
    // command is sent anyway and may be lost.
    changed_.wait_for(lock, kit_test::Scaled(std::chrono::seconds(30)),
                      [this] { return connected_ || disconnected_; });
  }
  IPCParam p[3] = {IPCParam::Int32(NOTE_INVOKE), IPCParam::String(name), IPCParam::String(data)};
  return Send(p, 3);
}

bool PlayerDriver::NextNote(DriverNote& out, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Notes are consumed here. Because WaitForNote and WaitForEvent read through this call, any note
  // they skip is gone for later calls, while note_ids_ keeps every id.
  if (!changed_.wait_for(lock, wait, [this] { return !notes_.empty(); })) return false;
  out = std::move(notes_.front());
  notes_.pop_front();
  return true;
}

bool PlayerDriver::WaitForNote(int id, DriverNote* out, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  DriverNote note;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    // The time left is worked out again on each pass, so skipped notes use up the caller's single
    // deadline instead of restarting it.
    if (left.count() <= 0 || !NextNote(note, left)) return false;
    if (note.id == id) {
      if (out != nullptr) *out = std::move(note);
      return true;
    }
  }
}

std::string PlayerDriver::WaitForEvent(const std::string& needle, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    DriverNote note;
    if (left.count() <= 0 || !WaitForNote(NOTE_EVENT_JSON, &note, left)) return std::string();
    const std::string text = ParamString(note.params, 1);
    // An event without the needle is dropped, and the search goes on with what is left of the
    // deadline.
    if (text.find(needle) != std::string::npos) return text;
  }
}

std::vector<int> PlayerDriver::NoteIds() {
  std::lock_guard<std::mutex> lock(mutex_);
  return note_ids_;
}

std::vector<DriverFrame> PlayerDriver::Frames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

bool PlayerDriver::WaitFrames(size_t count, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts every recorded frame, including those not copied, since CopyFrame records a frame even
  // when the read failed.
  return changed_.wait_for(lock, wait, [&] { return frames_.size() >= count; });
}

std::wstring PlayerDriver::FrameEventName() {
  std::lock_guard<std::mutex> lock(mutex_);
  return event_name_;
}

std::wstring PlayerDriver::FrameMemoryName() {
  std::lock_guard<std::mutex> lock(mutex_);
  return memory_name_;
}

bool PlayerDriver::HoldFrameLock(DWORD timeout_ms) {
  // False before a NOTE_FRAME_EVENT has opened the lock. Taking the lock is a wait on the event,
  // and ReleaseFrameLock gives it back by setting it.
  return frame_lock_ && ::WaitForSingleObject(frame_lock_.Get(), timeout_ms) == WAIT_OBJECT_0;
}

void PlayerDriver::ReleaseFrameLock() {
  if (frame_lock_) ::SetEvent(frame_lock_.Get());
}

bool PlayerDriver::WaitDisconnected(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, wait, [this] { return disconnected_; });
}

bool PlayerDriver::Connected() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connected_;
}

void PlayerDriver::OnConnected() {
  std::lock_guard<std::mutex> lock(mutex_);
  connected_ = true;
  changed_.notify_all();
}

void PlayerDriver::OnDisconnected() {
  std::lock_guard<std::mutex> lock(mutex_);
  disconnected_ = true;
  changed_.notify_all();
}

int PlayerDriver::OnInvoke(int, std::vector<IPCParam>& params, IPCParam*) {
  // The first parameter is the note id. For the frame event and frame memory notes the second
  // parameter is the kernel object's name.
  const int id = ParamInt32(params, 0);
  // Map first, record second: a test that saw the note may use the block at once.
  if (id == NOTE_FRAME_EVENT) {
    // Opened with SYNCHRONIZE and EVENT_MODIFY_STATE so the driver can both wait on it and set it
    // again after a read.
    frame_lock_.Reset(::OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE,
                                   ParamWString(params, 1).c_str()));
  } else if (id == NOTE_FRAME_MEMORY) {
    // A later block announcement replaces the earlier view, so an old view is never left mapped.
    if (frame_view_ != nullptr) ::UnmapViewOfFile(frame_view_);
    frame_view_ = nullptr;
    frame_mapping_.Reset(::OpenFileMappingW(FILE_MAP_READ, FALSE, ParamWString(params, 1).c_str()));
    if (frame_mapping_) {
      frame_view_ = static_cast<const uint8_t*>(
          ::MapViewOfFile(frame_mapping_.Get(), FILE_MAP_READ, 0, 0, 0));
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (id == NOTE_FRAME_EVENT) event_name_ = ParamWString(params, 1);
    if (id == NOTE_FRAME_MEMORY) memory_name_ = ParamWString(params, 1);
    note_ids_.push_back(id);
    notes_.push_back(DriverNote{id, params});
    changed_.notify_all();
  }
  // The frame is read after mutex_ is released. Its wait for the FrameLock can last up to 10
  // seconds, and the test thread must stay free meanwhile to see the note and release a lock it
  // holds.
  if (id == NOTE_NEW_FRAME) CopyFrame();
  return 0;
}

void PlayerDriver::CopyFrame() {
  DriverFrame frame;
  // When the block or the lock is missing, or the lock wait times out, the frame is still
  // recorded, with every field left at its default.
  if (frame_view_ != nullptr && frame_lock_ &&
      ::WaitForSingleObject(frame_lock_.Get(), kReaderLockWaitMs) == WAIT_OBJECT_0) {
    FrameHeader header;
    // The header is copied out of the shared view before its fields are used.
    std::memcpy(&header, frame_view_, sizeof header);
    frame.tag = header.Tag;
    frame.dim1 = header.Dim1;
    frame.dim2 = header.Dim2;
    const uint32_t bytes = FramePixelBytes(header.Dim1, header.Dim2);
    // Pixels are checked only when the tag matches and the size gives a nonzero byte count. A
    // header with zero dimensions still records its tag and dims, but copied stays false.
    if (header.Tag == kFrameHeaderTag && bytes != 0) {
      const uint8_t* pixels = frame_view_ + kFramePixelOffset;
      frame.seq = TestFrameSeq(pixels, bytes);
      frame.pattern_ok = CheckTestFrame(pixels, bytes);
      frame.copied = true;
    }
    ::SetEvent(frame_lock_.Get());
  }
  // Each NOTE_NEW_FRAME adds exactly one entry, so WaitFrames counts announcements rather than
  // successful reads.
  std::lock_guard<std::mutex> lock(mutex_);
  frames_.push_back(frame);
  changed_.notify_all();
}

}  // namespace kit_test

// A player process built on the framework, standing in for "LorvexApp.exe" and "Quellam.exe"
// in end-to-end tests (copy it under either name; as "Quellam.exe" it runs the video form of
// the run loop). It plays nothing: it reports what it was given and writes numbered frames.
//
// "/videoinfo" JSON keys (all optional):
//   "width", "height"  frame dimensions as passed to WriteFrame (default 64 x 36)
//   "frames"           frames written after Start (default 0)
//   "fps"              frames per second of that run (default 30; 0 = no pause)
//   "fail": 1          send NOTE_STATUS -1 right after the start event
//   "crash": 1         crash in Start right after the start event (a dump is written)
//
// Events (NOTE_EVENT_JSON):
//   {"type":"start","videoinfo":...,"initstatus":...,"pid":n,"exe":"name"} first, with both
//     arguments decoded (JSON values; text that is no JSON as a string; null when absent)
//   {"type":"command","name":...,"data":...} for every command, before it is acted on
//   {"type":"frames_done","count":n} when no frame is pending; n = frames written so far
//   {"type":"priority","name":...,"ok":b} after "SetPriorityClass"
//   {"type":"dump","ok":b,"path":...} after "Dump"
//
// Commands: "Stop" ends the message loop (orderly exit, code 0); "Frames" writes atoi(data)
// more frames; "Fail" sends NOTE_STATUS -1; "Crash" crashes; "SetPriorityClass" applies the
// named class from the priority table; "Event" sends data as an event text unchanged;
// "Dump" writes a dump without an exception into the folder named by data (empty: the
// executable's folder); "StallIpcAndStop" has another thread take the receive pipe's lock
// for good, so the IPC thread hangs at its next read, and then stops as "Stop" does.
//
// Frames: sequence numbers from 1 upwards, also for frames the framework skips; pixels as in
// test_frame_pattern.h.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/player_app.h"
#include "base/json_guard.h"
#include "dump/crash_dump.h"
#include "frame/frame_layout.h"
#include "helpers/player_helpers.h"
#include "test_frame_pattern.h"
#include "trace/trace_log.h"

namespace {

bool IsVideoName() { return ToLowerW(PathBaseNameW(GetExePath())) == L"quellam"; }

// The decoded argument as a JSON node: the parsed text, the text itself when it is no
// JSON, null when the argument is missing.
cJSON* DecodedArg(const std::wstring& base64) {
  if (base64.empty()) return cJSON_CreateNull();
  std::string text;
  Base64DecodeToString(ToNarrow(base64, CP_ACP), text);
  cJSON* parsed = cJSON_Parse(text.c_str());
  return parsed != nullptr ? parsed : cJSON_CreateString(text.c_str());
}

[[noreturn]] void Crash() {
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  std::abort();
}

class TestPlayer : public PlayerApp {
 public:
  TestPlayer() : PlayerApp(IsVideoName() ? PlayerAppForm::kVideo : PlayerAppForm::kLive) {}

  int GetVersion() override { return 1; }

  void Start() override {
    ScopedJson info(DecodedArg(GetArg(L"videoinfo", L"")));
    ScopedJson status(DecodedArg(GetArg(L"initstatus", L"")));
    width_ = JsonGetInt(info.Get(), "width", 64);
    height_ = JsonGetInt(info.Get(), "height", 36);
    fps_ = JsonGetInt(info.Get(), "fps", 30);

    ScopedJson start(cJSON_CreateObject());
    cJSON_AddStringToObject(start.Get(), "type", "start");
    cJSON_AddItemReferenceToObject(start.Get(), "videoinfo", info.Get());
    cJSON_AddItemReferenceToObject(start.Get(), "initstatus", status.Get());
    cJSON_AddNumberToObject(start.Get(), "pid", static_cast<double>(::GetCurrentProcessId()));
    cJSON_AddStringToObject(start.Get(), "exe", ToNarrow(PathFileNameW(GetExePath())).c_str());
    NotifyEvent(JsonPrintUnformatted(start.Get()).c_str());

    if (JsonGetInt(info.Get(), "fail", 0) == 1) NotifyStreamFailed();
    if (JsonGetInt(info.Get(), "crash", 0) == 1) Crash();

    writer_ = std::thread([this] { WriteFrames(); });
    AddFrames(JsonGetInt(info.Get(), "frames", 0));
  }

  void Stop() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable()) writer_.join();
    TraceLog(kTraceLevel, true, "test player stopped after %u frames", written_.load());
  }

  void OnCommand(const std::string& cmd, const std::string& data) override {
    ScopedJson echo(cJSON_CreateObject());
    cJSON_AddStringToObject(echo.Get(), "type", "command");
    cJSON_AddStringToObject(echo.Get(), "name", cmd.c_str());
    cJSON_AddStringToObject(echo.Get(), "data", data.c_str());
    NotifyEvent(JsonPrintUnformatted(echo.Get()).c_str());

    if (cmd == "Stop") {
      PostQuit();
    } else if (cmd == "Frames") {
      AddFrames(std::atoi(data.c_str()));
    } else if (cmd == "Fail") {
      NotifyStreamFailed();
    } else if (cmd == "Crash") {
      Crash();
    } else if (cmd == "StallIpcAndStop") {
      StallIpc();
      PostQuit();
    } else if (cmd == "Event") {
      NotifyEvent(data.c_str());
    } else if (cmd == "Dump") {
      std::wstring path;
      const std::wstring folder = ToWide(data);
      const bool ok = WriteDump(&path, folder.c_str(), nullptr);
      ScopedJson reply(cJSON_CreateObject());
      cJSON_AddStringToObject(reply.Get(), "type", "dump");
      cJSON_AddBoolToObject(reply.Get(), "ok", ok);
      cJSON_AddStringToObject(reply.Get(), "path", ToNarrow(path).c_str());
      NotifyEvent(JsonPrintUnformatted(reply.Get()).c_str());
    } else if (cmd == "SetPriorityClass") {
      DWORD value = 0;
      const bool ok = LookupPriorityClass(data, value) &&
                      ::SetPriorityClass(::GetCurrentProcess(), value);
      ScopedJson reply(cJSON_CreateObject());
      cJSON_AddStringToObject(reply.Get(), "type", "priority");
      cJSON_AddStringToObject(reply.Get(), "name", data.c_str());
      cJSON_AddBoolToObject(reply.Get(), "ok", ok);
      NotifyEvent(JsonPrintUnformatted(reply.Get()).c_str());
    }
  }

 private:
  void AddFrames(int n) {
    if (n <= 0) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_ += n;
    }
    wake_.notify_all();
  }

  // Returns once the IPC thread waits for the pipe lock that another thread now holds for
  // good (or after 10 s at most).
  void StallIpc() {
    HANDLE held = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CRITICAL_SECTION* lock = Ipc()->ReceivePipe()->Lock().Native();
    std::thread([lock, held] {
      ::EnterCriticalSection(lock);
      ::SetEvent(held);
      ::Sleep(INFINITE);
    }).detach();
    ::WaitForSingleObject(held, INFINITE);
    ::CloseHandle(held);
    // The lock's count changes when a second thread starts waiting; the IPC thread tries the
    // lock at its next poll, every 10 ms.
    const LONG owned = lock->LockCount;
    for (int i = 0; i < 1000 && lock->LockCount == owned; ++i) ::Sleep(10);
  }

  // The decoder thread of a real player.
  void WriteFrames() {
    // Frames too large for the block are passed on with a buffer of the block's size: the
    // framework never reads them, and a 65536 x 65536 request must not need 16 GiB here.
    const uint64_t want = width_ > 0 && height_ > 0 ? static_cast<uint64_t>(width_) *
                                                          static_cast<uint64_t>(height_) * 4
                                                    : 0;
    const size_t bytes = static_cast<size_t>(want < kFrameMemorySize ? want : kFrameMemorySize);
    std::vector<uint8_t> pixels(bytes);
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || pending_ > 0; });
        if (stopping_) return;
        --pending_;
      }
      const uint32_t seq = ++written_;
      kit_test::FillTestFrame(pixels.data(), bytes, seq);
      WriteFrame(width_, height_, pixels.data());
      bool done = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        done = pending_ == 0;
      }
      if (done) {
        const std::string text =
            "{\"type\":\"frames_done\",\"count\":" + std::to_string(seq) + "}";
        NotifyEvent(text.c_str());
      } else if (fps_ > 0) {
        ::Sleep(static_cast<DWORD>(1000 / fps_));
      }
    }
  }

  int width_ = 64;
  int height_ = 36;
  int fps_ = 30;
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  int pending_ = 0;
  bool stopping_ = false;
  std::atomic<uint32_t> written_{0};
};

TestPlayer g_app;

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return PlayerProcessMain(PathBaseNameW(GetExePath()).c_str());
}

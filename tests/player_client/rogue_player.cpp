// A misbehaving player program for the library's failure paths, copied as "LorvexApp.exe"
// into a game folder of its own (that folder has no "Quellam.exe", so a video request there
// finds no program). It speaks the pipes directly, so it can send what no framework player
// would. The "/videoinfo" JSON picks what it does:
//   "mode":"exit"   ends at once, before it opens the pipes
//   "mode":"notes"  opens the pipes, announces a frame event and a frame block, then for each
//                   [dim1, dim2] of "dims" writes that header (and the test pattern when the
//                   frame fits), sends NOTE_NEW_FRAME and pauses "pause_ms" (default 300);
//                   then sends NOTE_EVENT_JSON with an Int32 instead of a text, the event
//                   {"type":"done"}, and NOTE_STATUS with a text instead of a number; then
//                   waits for "Stop" or the end of the pipes. With "hold_ms", it holds the
//                   frame lock from before the block's note until that long after it, as a
//                   player does whose first frame is slow to copy (a fresh block's pages,
//                   a loaded machine) before it writes the frames.
//   "mode":"flood"  opens the pipes and writes "[" and then 65 MiB without the closing "]"
//   "mode":"params" opens the pipes and sends one message of 1.5 million one-byte params
//                   (7.5 MiB, within the size a frame may have)
//                   Both then wait for "Stop" or the end of the pipes, like "notes".
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/player_app.h"
#include "base/json_guard.h"
#include "frame/frame_layout.h"
#include "base/base64.h"
#include "helpers/json_util.h"
#include "helpers/text_util.h"
#include "ipc/ipc_service.h"
#include "test_frame_pattern.h"

namespace {

class RogueIPC : public IPCService {
 public:
  explicit RogueIPC(const std::wstring& name) : IPCService(name) {}
  int OnInvoke(int, std::vector<IPCParam>& params, IPCParam*) override {
    if (ParamInt32(params, 0) == NOTE_INVOKE && ParamString(params, 1) == "Stop") {
      ::PostQuitMessage(0);
    }
    return 0;
  }
  void OnDisconnected() override { ::ExitProcess(0); }
};

void Note(IPCService& ipc, std::vector<IPCParam> params) { ipc.Send(params); }

void PlayNotes(IPCService& ipc, const cJSON* info) {
  // Wine hands out a process id again soon after its process ended, and a library in a game
  // of a test running beside this one may still hold the objects of that earlier player: the
  // time keeps the names of this one apart.
  const std::wstring id =
      std::to_wstring(::GetCurrentProcessId()) + L"_" + std::to_wstring(::GetTickCount());
  const std::wstring event_name = L"LORVEX_ROGUE_EVENT_" + id;
  const std::wstring block_name = L"LORVEX_ROGUE_BLOCK_" + id;
  kit::ScopedHandle lock(::CreateEventW(nullptr, FALSE, TRUE, event_name.c_str()));
  kit::ScopedHandle mapping(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                 kFrameMemorySize, block_name.c_str()));
  if (!lock || !mapping) return;
  auto* block = static_cast<uint8_t*>(
      ::MapViewOfFile(mapping.Get(), FILE_MAP_ALL_ACCESS, 0, 0, kFrameMemorySize));
  if (block == nullptr) return;

  Note(ipc, {IPCParam::Int32(NOTE_FRAME_EVENT), IPCParam::FromWString(event_name.c_str())});
  const DWORD hold_ms = static_cast<DWORD>(JsonGetInt(info, "hold_ms", 0));
  if (hold_ms > 0 && ::WaitForSingleObject(lock.Get(), 5000) != WAIT_OBJECT_0) return;
  Note(ipc, {IPCParam::Int32(NOTE_FRAME_MEMORY), IPCParam::FromWString(block_name.c_str()),
             IPCParam::Int32(0), IPCParam::Int32(0)});
  if (hold_ms > 0) {
    ::Sleep(hold_ms);
    ::SetEvent(lock.Get());
  }

  const DWORD pause_ms = static_cast<DWORD>(JsonGetInt(info, "pause_ms", 300));
  const cJSON* dims = cJSON_GetObjectItemCaseSensitive(info, "dims");
  uint32_t seq = 0;
  for (const cJSON* pair = dims != nullptr ? dims->child : nullptr; pair; pair = pair->next) {
    const FrameHeader header = {kFrameHeaderTag, JsonArrayGetInt(0, 0, pair),
                                JsonArrayGetInt(0, 1, pair)};
    if (::WaitForSingleObject(lock.Get(), 5000) != WAIT_OBJECT_0) break;
    std::memcpy(block, &header, sizeof header);
    const uint32_t bytes = FramePixelBytes(header.Dim1, header.Dim2);
    if (bytes > 0) kit_test::FillTestFrame(block + kFramePixelOffset, bytes, ++seq);
    ::SetEvent(lock.Get());
    Note(ipc, {IPCParam::Int32(NOTE_NEW_FRAME)});
    ::Sleep(pause_ms);
  }
  Note(ipc, {IPCParam::Int32(NOTE_EVENT_JSON), IPCParam::Int32(7)});
  Note(ipc, {IPCParam::Int32(NOTE_EVENT_JSON), IPCParam::String("{\"type\":\"done\"}")});
  Note(ipc, {IPCParam::Int32(NOTE_STATUS), IPCParam::String("-1")});
}

// Written straight to the pipe: no sender of the framework writes a frame this large.
void Flood(IPCService& ipc) {
  const std::string chunk(1 << 20, 'a');
  ScopedLock guard(ipc.SendPipe()->Lock());
  if (ipc.SendPipe()->WriteAll("[", 1) != 0) return;
  for (int i = 0; i < 65; ++i) {
    if (ipc.SendPipe()->WriteAll(chunk.data(), chunk.size()) != 0) return;
  }
}

void ManyParams(IPCService& ipc) {
  std::vector<IPCParam> params(1500000, IPCParam::Byte('a'));
  ipc.Send(params);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  PlayerArgs args;
  ParsePlayerArgs(ProcessCommandLineTokens(), args);
  std::string text;
  Base64DecodeToString(ToNarrow(args[L"videoinfo"]), text);
  ScopedJson info(cJSON_Parse(text.c_str()));
  std::string mode;
  JsonGetString(info.Get(), mode, "", "mode");
  if (mode == "exit") return 0;

  RogueIPC ipc(args[L"ipc"]);
  if (ipc.Start() != 0) return -1;
  if (mode == "notes") PlayNotes(ipc, info.Get());
  if (mode == "flood") Flood(ipc);
  if (mode == "params") ManyParams(ipc);
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return 0;
}

// The player's end of a test session, in its own process. Usage: ipc_peer <session> [mode]
// It opens the session's pipes, says "hello" once connected and answers commands sent as
// NOTE_INVOKE(name, data):
//   "Echo"  -> NOTE_EVENT_JSON(data)
//   "Big"   -> NOTE_EVENT_JSON of atoi(data) bytes 'a'..'z' repeating
//   "Burst" -> atoi(data) NOTE_EVENT_JSON "n" messages, then the process ends abruptly
//   "Quit"  -> closes its pipes and exits with code 3
// When the library's side goes away it exits with code 2. Exit code 5 means Start failed,
// and the code is printed. Mode "early": say hello before the server has connected.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ipc/ipc_service.h"

namespace {

class Peer : public IPCService {
 public:
  using IPCService::IPCService;

  void Say(const std::string& text) {
    IPCParam p[2] = {IPCParam::Int32(NOTE_EVENT_JSON), IPCParam::String(text)};
    Send(p, 2);
  }

  void OnConnected() override { Say("hello"); }

  void OnDisconnected() override {
    ::PostQuitMessage(2);
  }

  int OnInvoke(int, std::vector<IPCParam>& params, IPCParam*) override {
    if (ParamInt32(params, 0) != NOTE_INVOKE) return 0;
    const std::string name = ParamString(params, 1);
    const std::string data = ParamString(params, 2);
    if (name == "Echo") {
      Say(data);
    } else if (name == "Big") {
      std::string big(static_cast<size_t>(std::atoi(data.c_str())), '\0');
      for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
      Say(big);
    } else if (name == "Burst") {
      const int n = std::atoi(data.c_str());
      for (int i = 0; i < n; ++i) Say(std::to_string(i));
      ::ExitProcess(4);  // no orderly close: the server must notice the break by itself
    } else if (name == "Quit") {
      ClosePipes();
      StopThread(5000);
      ::ExitProcess(3);
    }
    return 0;
  }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 1;
  Peer peer(argv[1]);
  if (argc > 2 && std::wstring(argv[2]) == L"early" && peer.HasPipes()) peer.Say("early");
  const int rc = peer.Start();
  if (rc != 0) {
    std::printf("Start: 0x%08X\n", static_cast<unsigned>(rc));
    return 5;
  }
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

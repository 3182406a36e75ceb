#include "live_app_fixture.h"

#include <windows.h>

#include <utility>

#include "child_process.h"
#include "helpers/path_util.h"
#include "helpers/text_util.h"

namespace live_test {

LiveAppFolder::LiveAppFolder(const wchar_t* program) : dir_(MakeWorkFolder("app")) {
  const std::wstring from = kit_test::ExeDir();
  CopyFileW((from + program).c_str(), (dir_.windows + L"LorvexApp.exe").c_str(), FALSE);
  for (const wchar_t* name : {L"zelnik.dll", L"drovane.dll"}) {
    CopyFileW((from + name).c_str(), (dir_.windows + name).c_str(), FALSE);
  }
  SetEnvironmentVariableW(L"ZELNIK_CALL_LOG", (dir_.windows + L"zelnik_calls.log").c_str());
}

bool LiveAppFolder::WriteFile(const wchar_t* name, const std::string& text) const {
  return WriteText(dir_.windows + name, text);
}

std::vector<std::string> LiveAppFolder::DecoderCalls() const {
  return ReadLines(dir_.windows + L"zelnik_calls.log");
}

std::vector<std::string> LiveAppFolder::DecoderCalls(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& line : DecoderCalls()) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

std::wstring PlayerLogPath() {
  return GetAppDataDir() + L"\\VX\\logs\\playersdk\\LorvexApp.log";
}

std::vector<std::string> PlayerTraceLines(unsigned long pid) {
  const std::wstring path = PlayerLogPath();
  const std::string tag = "[" + std::to_string(pid) + "] ";
  std::vector<std::string> out;
  for (const auto& line : ReadLines(path)) {
    size_t at = line.find(tag);
    if (at == std::string::npos) continue;
    std::string text = line.substr(at + tag.size());
    // Wine hands a process id out again soon after its process ends, and the log is the whole
    // prefix's: an earlier player with this id wrote lines of its own. Each player's first
    // line is its command line, so the lines that count begin at the last one of them.
    if (text.rfind("CmdLine: ", 0) == 0) out.clear();
    out.push_back(std::move(text));
  }
  return out;
}

std::string PlayUrlVideoInfo(const WebServiceFake& web, int file, const std::string& extra) {
  const std::string playurl = "http://127.0.0.1/live/play?file=" + std::to_string(file) +
                              "&host=" + UrlEncode(web.Host()) +
                              "&query=" + UrlEncode(web.Url("/query"));
  return "{\"playurl\":\"" + playurl + "\"" + extra + "}";
}

}  // namespace live_test

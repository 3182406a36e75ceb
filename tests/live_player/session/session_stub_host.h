// A SessionHost that records what the session asks of its process and answers web requests
// from the test, so a ZuPlayer runs on the test's thread without worker, network or decoder.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "session_host.h"

struct StubAnswer {
  int result = 0;  // libcurl result
  int status = 200;
  std::string body;
};

class StubSessionHost : public SessionHost {
 public:
  // --- what the test sets ---
  int64_t now = 1700000000;
  int random = 0;
  SessionAppValues app;
  std::function<StubAnswer(const std::string& url)> answer = [](const std::string&) {
    return StubAnswer{};
  };
  // Runs inside OpenDecoder once the handle is known, as the decoder's threads may start
  // calling back before ff_open has returned.
  std::function<void(const DecoderOpenValues& values, DecoderHandle opened)> onOpen;
  // Runs inside every call into the decoder ("open N", "close N", "volume N"), as the decoder
  // library serving it would, and inside every report ("report"), as the sending would.
  std::function<void(const std::string& call)> during;
  // Runs inside PostAsync before the call is recorded, on the posting thread.
  std::function<void(int code)> duringPost;

  // --- what the session did ---
  std::vector<int> delayed;                        // delays of PostDelayed
  std::vector<std::pair<int, int>> timers;         // SetTimer id, period
  std::vector<int> killedTimers;
  std::vector<IAsyncHandler*> removedHandlers;
  size_t postedAtRemove = 0;  // calls posted when a handler was last removed
  std::vector<std::pair<int, IAsync_CallbackParam*>> posted;  // PostAsync code, param (owned)
  std::vector<std::string> requests;
  std::vector<std::string> events;
  int streamFailures = 0;
  std::vector<std::pair<int, int>> frames;         // dim1, dim2
  std::vector<DecoderOpenValues> opens;
  std::vector<DecoderHandle> closed;
  std::vector<std::string> decoderSteps;           // "open N" and "close N", in order
  std::vector<std::pair<DecoderHandle, int>> volumes;
  std::vector<std::pair<SessionReport, int>> reports;
  DecoderHandle nextDecoder = 100;  // 0 makes the open fail
  // The P2P road's libraries: the linked ones unless a test records them.
  P2PLibrary* p2p = &LinkedP2PLibrary();

  StubSessionHost() {
    app.sid = "SID";
    app.accountDomain = "dom";
    app.cgiHost = "cgi:1";
    app.pullBaseUrl1 = "http://pull1:81";
    app.pullBaseUrl2 = "http://pull2:82";
  }
  ~StubSessionHost() override {
    for (auto& p : posted) delete p.second;
  }

  // Events of one type, in order.
  std::vector<std::string> EventsOfType(const std::string& type) const {
    std::vector<std::string> out;
    for (const std::string& e : events) {
      if (e.find("\"type\":\"" + type + "\"") != std::string::npos) out.push_back(e);
    }
    return out;
  }
  int ReportCount(SessionReport kind) const {
    int n = 0;
    for (const auto& r : reports) n += r.first == kind ? 1 : 0;
    return n;
  }

  void PostAsync(IAsyncHandler*, int code,
                 std::unique_ptr<IAsync_CallbackParam> param) override {
    if (duringPost) duringPost(code);
    posted.emplace_back(code, param.release());
  }
  void PostDelayed(int delay_ms, IAsyncHandler*) override { delayed.push_back(delay_ms); }
  void SetTimer(IAsyncHandler*, int id, int period_ms) override { timers.emplace_back(id, period_ms); }
  void KillTimer(int id) override { killedTimers.push_back(id); }
  void RemoveHandler(IAsyncHandler* handler) override {
    removedHandlers.push_back(handler);
    postedAtRemove = posted.size();
  }
  int64_t Now() override { return now; }
  int Random() override { return random; }
  int HttpGet(const std::string& url, std::string& body, int* status) override {
    requests.push_back(url);
    const StubAnswer a = answer(url);
    if (a.result == -3) return a.result;
    if (status != nullptr) *status = a.status;
    if (a.result == 0) body = a.body;
    return a.result;
  }
  SessionAppValues AppValues() override { return app; }
  std::string AdapterMac() override { return "00-11-22-33-44-55"; }
  void NotifyEvent(const std::string& json) override { events.push_back(json); }
  void NotifyStreamFailed() override { ++streamFailures; }
  void WriteFrame(int dim1, int dim2, const char*) override { frames.emplace_back(dim1, dim2); }
  DecoderHandle OpenDecoder(const DecoderOpenValues& values) override {
    opens.push_back(values);
    const DecoderHandle opened = nextDecoder;
    decoderSteps.push_back("open " + std::to_string(opened));
    if (onOpen) onOpen(values, opened);
    if (during) during("open " + std::to_string(opened));
    return opened;
  }
  void CloseDecoder(DecoderHandle decoder) override {
    closed.push_back(decoder);
    decoderSteps.push_back("close " + std::to_string(decoder));
    if (during) during("close " + std::to_string(decoder));
  }
  void SetDecoderVolume(DecoderHandle decoder, int volume) override {
    volumes.emplace_back(decoder, volume);
    if (during) during("volume " + std::to_string(decoder));
  }
  std::string DecoderVersion() override { return "stub-1"; }
  P2PLibrary& P2P() override { return *p2p; }
  void Report(SessionReport kind, SessionFields&, int code) override {
    reports.emplace_back(kind, code);
    if (during) during("report");
  }
};

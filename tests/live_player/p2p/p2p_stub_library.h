// A P2PLibrary that records the calls of the P2P road, one text each (a test hands it to the
// session through its host), and lets a test play the layer: it keeps the callbacks a layer
// was made with. A test may run something inside every call (during), as a library serving
// the call would.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "p2p_library.h"

class StubP2PLibrary : public P2PLibrary {
 public:
  int failingCreates = 0;  // the next N layers cannot be made
  int bufferLength = 7;    // what the decoder reports
  int pulled = 1;          // what the layer answers to pull requests
  P2PLayerCallbacks callbacks = {};
  std::vector<std::string> calls;
  // Runs inside every call, once it is recorded, with its text.
  std::function<void(const std::string& call)> during;

  std::vector<std::string> Calls(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls) {
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
  }

  DrovaneLayer LayerCreate(const P2PLayerCallbacks& cb) override {
    if (failingCreates > 0) {
      --failingCreates;
      Record("create -> 0");
      return 0;
    }
    callbacks = cb;
    Record("create -> " + std::to_string(++layers_));
    return layers_;
  }
  void LayerDestroy(DrovaneLayer layer) override { Record("destroy " + N(layer)); }
  void PushNewVpAddress(DrovaneLayer layer, const char* url, int32_t vxid) override {
    Record("push " + N(layer) + " " + url + " " + std::to_string(vxid));
  }
  void SetDelayMode(DrovaneLayer layer, int32_t mode) override {
    Record("delay " + N(layer) + " " + std::to_string(mode));
  }
  int GetFrame(DrovaneLayer layer, int64_t id, ZelnikValue a, ZelnikValue, ZelnikValue,
               ZelnikValue, ZelnikValue, ZelnikValue f) override {
    Record("get " + N(layer) + " " + Hex(id) + " " + N(a) + " " + N(f));
    return pulled;
  }
  int GetFrameBufLen(DrovaneLayer layer, int64_t id, ZelnikValue a, ZelnikValue,
                     ZelnikValue c) override {
    Record("buflen " + N(layer) + " " + Hex(id) + " " + N(a) + " " + N(c));
    return pulled;
  }
  void SetLowDelay(ZelnikHandle decoder, int mode) override {
    Record("lowdelay " + N(decoder) + " " + std::to_string(mode));
  }
  void AddFrame(ZelnikHandle decoder, ZelnikValue a, ZelnikValue b, ZelnikValue c) override {
    Record("frame " + N(decoder) + " " + N(a) + " " + N(b) + " " + N(c));
  }
  int BufferLength(ZelnikHandle decoder) override {
    Record("decoder buflen " + N(decoder));
    return bufferLength;
  }

 private:
  static std::string N(long long v) { return std::to_string(v); }
  static std::string Hex(int64_t v) {
    char text[32];
    snprintf(text, sizeof(text), "%llx", static_cast<unsigned long long>(v));
    return text;
  }
  // Layer threads of a test record too.
  void Record(const std::string& call) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls.push_back(call);
    }
    if (during) during(call);
  }
  std::mutex mutex_;
  DrovaneLayer layers_ = 0;
};

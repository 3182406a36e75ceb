// A P2PLibrary that records the calls of the P2P road, one text each, and lets a test play
// the layer: it keeps the callbacks a layer was made with.
#pragma once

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

  StubP2PLibrary() { SetP2PLibraryForTest(this); }
  ~StubP2PLibrary() override { SetP2PLibraryForTest(nullptr); }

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
      calls.push_back("create -> 0");
      return 0;
    }
    callbacks = cb;
    calls.push_back("create -> " + std::to_string(++layers_));
    return layers_;
  }
  void LayerDestroy(DrovaneLayer layer) override { calls.push_back("destroy " + N(layer)); }
  void PushNewVpAddress(DrovaneLayer layer, const char* url, int32_t vxid) override {
    calls.push_back("push " + N(layer) + " " + url + " " + std::to_string(vxid));
  }
  void SetDelayMode(DrovaneLayer layer, int32_t mode) override {
    calls.push_back("delay " + N(layer) + " " + std::to_string(mode));
  }
  int GetFrame(DrovaneLayer layer, int64_t id, ZelnikValue a, ZelnikValue, ZelnikValue,
               ZelnikValue, ZelnikValue, ZelnikValue f) override {
    calls.push_back("get " + N(layer) + " " + Hex(id) + " " + N(a) + " " + N(f));
    return pulled;
  }
  int GetFrameBufLen(DrovaneLayer layer, int64_t id, ZelnikValue a, ZelnikValue,
                     ZelnikValue c) override {
    calls.push_back("buflen " + N(layer) + " " + Hex(id) + " " + N(a) + " " + N(c));
    return pulled;
  }
  void SetLowDelay(DecoderHandle decoder, int mode) override {
    calls.push_back("lowdelay " + N(decoder) + " " + std::to_string(mode));
  }
  void AddFrame(DecoderHandle decoder, ZelnikValue a, ZelnikValue b, ZelnikValue c) override {
    calls.push_back("frame " + N(decoder) + " " + N(a) + " " + N(b) + " " + N(c));
  }
  int BufferLength(DecoderHandle decoder) override {
    calls.push_back("decoder buflen " + N(decoder));
    return bufferLength;
  }

 private:
  static std::string N(long long v) { return std::to_string(v); }
  static std::string Hex(int64_t v) {
    char text[32];
    snprintf(text, sizeof(text), "%llx", static_cast<unsigned long long>(v));
    return text;
  }
  DrovaneLayer layers_ = 0;
};

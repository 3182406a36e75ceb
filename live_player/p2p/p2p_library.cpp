/*
 * Binds P2PLibrary to the functions the player links by import: every override passes its
 * arguments on unchanged to the matching layer or decoder function and returns what that function
 * returns. LinkedP2PLibrary hands out one instance, made on its first call and shared by every
 * caller.
 */
#include "p2p_library.h"

namespace {

class LinkedLibraries final : public P2PLibrary {
 public:
  DrovaneLayer LayerCreate(const P2PLayerCallbacks& callbacks) override {
    return P2PLayerCreate(callbacks);
  }
  void LayerDestroy(DrovaneLayer layer) override { P2PLayerDestroy(layer); }
  void PushNewVpAddress(DrovaneLayer layer, const char* url, int32_t vxid) override {
    P2PPushNewVpAddress(layer, url, vxid);
  }
  void SetDelayMode(DrovaneLayer layer, int32_t mode) override { P2PSetDelayMode(layer, mode); }
  int GetFrame(DrovaneLayer layer, int64_t id, ZelnikValue a, ZelnikValue b, ZelnikValue c,
               ZelnikValue d, ZelnikValue e, ZelnikValue f) override {
    return P2PGetFrame(layer, id, a, b, c, d, e, f);
  }
  int GetFrameBufLen(DrovaneLayer layer, int64_t id, ZelnikValue a, ZelnikValue b,
                     ZelnikValue c) override {
    return P2PGetFrameBufLen(layer, id, a, b, c);
  }
  // From here on the calls take a decoder handle rather than a layer, and go to the decoder's P2P
  // functions.
  void SetLowDelay(ZelnikHandle decoder, int mode) override { ff_set_low_delay(decoder, mode); }
  void AddFrame(ZelnikHandle decoder, ZelnikValue a, ZelnikValue b, ZelnikValue c) override {
    ff_add_p2p_frame(decoder, a, b, c);
  }
  int BufferLength(ZelnikHandle decoder) override { return ff_get_buf_len(decoder); }
};

}  // namespace

P2PLibrary& LinkedP2PLibrary() {
  // Never destroyed: the layer's and the decoder's threads may still call in while the
  // process ends.
  static LinkedLibraries* linked = new LinkedLibraries;
  // The function-local static is initialised once, even when threads race on the first call.
  return *linked;
}

// The calls the P2P road makes into its two outside libraries: the layer of "drovane" and the
// decoder's P2P calls of "zelnik". A running player's session host hands the session the
// libraries themselves (LinkedP2PLibrary); unit tests hand it a recording stand-in.
#pragma once

#include <cstdint>

#include "stream_libraries.h"

class P2PLibrary {
 public:
  virtual ~P2PLibrary() = default;

  virtual DrovaneLayer LayerCreate(const P2PLayerCallbacks& callbacks) = 0;
  virtual void LayerDestroy(DrovaneLayer layer) = 0;
  virtual void PushNewVpAddress(DrovaneLayer layer, const char* url, int32_t vxid) = 0;
  virtual void SetDelayMode(DrovaneLayer layer, int32_t mode) = 0;
  virtual int GetFrame(DrovaneLayer layer, int64_t id, ZelnikValue a, ZelnikValue b,
                       ZelnikValue c, ZelnikValue d, ZelnikValue e, ZelnikValue f) = 0;
  virtual int GetFrameBufLen(DrovaneLayer layer, int64_t id, ZelnikValue a, ZelnikValue b,
                             ZelnikValue c) = 0;

  virtual void SetLowDelay(ZelnikHandle decoder, int mode) = 0;
  virtual void AddFrame(ZelnikHandle decoder, ZelnikValue a, ZelnikValue b, ZelnikValue c) = 0;
  virtual int BufferLength(ZelnikHandle decoder) = 0;
};

// The libraries the player links by import. Stateless; lives for the process.
P2PLibrary& LinkedP2PLibrary();

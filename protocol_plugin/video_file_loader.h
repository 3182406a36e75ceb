// The object a loader library hands out from OpenVXVideoFileLoader. It belongs to the loader
// library: the plug-in only calls its first three virtual operations, through the platform's
// ordinary member-call convention, so the table must hold exactly these three slots in this
// order. No virtual destructor: it would take table slots, and the object ends through Close.
#pragma once

namespace vxprotocal {

class VideoFileLoader {
 public:
  // Bytes read into buffer, or the loader's own error value.
  virtual int Read(void* buffer, int size) = 0;
  // whence arrives without FFmpeg's force flag, and size requests never arrive: the plug-in
  // answers those itself. The result is the loader's.
  virtual int Seek(int offset, int whence) = 0;
  // Ends the object.
  virtual int Close() = 0;

 protected:
  ~VideoFileLoader() = default;
};

// The one export every loader library provides; C calling convention.
using OpenVXVideoFileLoaderFn = VideoFileLoader* (__cdecl*)(const char* argument);
constexpr char kOpenLoaderExport[] = "OpenVXVideoFileLoader";

}  // namespace vxprotocal

// The plug-in keeps no state of its own: the loader object is the handle, and every call after
// open goes straight to it.
#include "vxprotocal.h"

#include <windows.h>

#include "protocol_url.h"
#include "video_file_loader.h"

using vxprotocal::VideoFileLoader;

namespace {

VideoFileLoader* AsLoader(void* handle) {
  return static_cast<VideoFileLoader*>(handle);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}

extern "C" void* __cdecl ff_vx_protocol_open(const char* url) {
  // The argument lives here only for the duration of this call; a loader keeping it copies it.
  char loaderFile[vxprotocal::kUrlPartSize];
  char argument[vxprotocal::kUrlPartSize];
  if (vxprotocal::SplitProtocolUrl(url, loaderFile, argument) != 0) {
    return nullptr;
  }
  if (!vxprotocal::IsBareLibraryName(loaderFile)) {
    return nullptr;
  }
  // Never freed: loader objects may outlive any one handle in ways only the loader knows, and
  // the system's own load count already shares one copy among all handles.
  HMODULE library = LoadLibraryA(loaderFile);
  if (library == nullptr) {
    return nullptr;
  }
  FARPROC proc = GetProcAddress(library, vxprotocal::kOpenLoaderExport);
  if (proc == nullptr) {
    return nullptr;
  }
  auto openLoader = reinterpret_cast<vxprotocal::OpenVXVideoFileLoaderFn>(
      reinterpret_cast<void (*)()>(proc));
  return openLoader(argument);
}

extern "C" int __cdecl ff_vx_protocol_read(void* handle, void* buffer, int size) {
  return AsLoader(handle)->Read(buffer, size);
}

extern "C" int __cdecl ff_vx_protocol_seek(void* handle, int offset, int whence) {
  whence &= ~VXPROTOCAL_AVSEEK_FORCE;
  // The stream's total size is not something a loader can tell; report it as unknown.
  if (whence == VXPROTOCAL_AVSEEK_SIZE) {
    return -1;
  }
  return AsLoader(handle)->Seek(offset, whence);
}

extern "C" int __cdecl ff_vx_protocol_close(void* handle) {
  return AsLoader(handle)->Close();
}

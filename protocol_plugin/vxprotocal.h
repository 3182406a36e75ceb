// The plug-in's four C exports, as an FFmpeg-style host reaches them (by name from
// "vxprotocal.dll"). A handle is the loader object that open returned; read, seek and close
// take only such a handle, never NULL.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// FFmpeg's published seek flags, as the host passes them in whence.
#define VXPROTOCAL_AVSEEK_SIZE 0x10000
#define VXPROTOCAL_AVSEEK_FORCE 0x20000

void* __cdecl ff_vx_protocol_open(const char* url);
int __cdecl ff_vx_protocol_read(void* handle, void* buffer, int size);
int __cdecl ff_vx_protocol_seek(void* handle, int offset, int whence);
int __cdecl ff_vx_protocol_close(void* handle);

typedef void* (__cdecl* ff_vx_protocol_open_fn)(const char* url);
typedef int (__cdecl* ff_vx_protocol_read_fn)(void* handle, void* buffer, int size);
typedef int (__cdecl* ff_vx_protocol_seek_fn)(void* handle, int offset, int whence);
typedef int (__cdecl* ff_vx_protocol_close_fn)(void* handle);

#ifdef __cplusplus
}
#endif

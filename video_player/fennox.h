// Fennox: the outside video-file library that Quellam plays through. Every function uses the
// C calling convention and is exported by its plain name, so the 32-bit build imports them
// undecorated. The volume and the speed travel as float, the seek position as double.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#if defined(FENNOX_BUILD)
#define FENNOX_API __declspec(dllexport)
#else
#define FENNOX_API __declspec(dllimport)
#endif
#define FENNOX_CALL __cdecl

// flush is non-zero when the line should reach the disk at once.
typedef void(FENNOX_CALL* FennoxLogCallback)(int flush, const char* text);
// pixels: dim1 x dim2 pixels of 4 bytes, valid only during the call. The fifth argument is
// the frame's number within the clip.
typedef int(FENNOX_CALL* FennoxFrameCallback)(void* context, char* pixels, int dim1, int dim2,
                                              int frame_number);
// json: one event, a JSON object with a "type" member (or, rarely, a plain text).
typedef int(FENNOX_CALL* FennoxEventCallback)(void* context, char* json);

FENNOX_API void FENNOX_CALL QuellamSetWriteLogCallback(FennoxLogCallback callback);
// Returns the video's handle, or NULL. mode is always 0. Callbacks come on the library's own
// threads with the given context, and none comes after QuellamClose has returned.
FENNOX_API void* FENNOX_CALL QuellamOpen(char* url, int mode, FennoxFrameCallback frame,
                                         FennoxEventCallback event, void* context);
FENNOX_API void FENNOX_CALL QuellamPlay(void* handle);
FENNOX_API void FENNOX_CALL QuellamSetVolume(void* handle, float volume);
FENNOX_API void FENNOX_CALL QuellamSetPlaySpeed(void* handle, float speed);
// position in seconds from the start of the clip.
FENNOX_API void FENNOX_CALL QuellamSeek(void* handle, double position);
FENNOX_API void FENNOX_CALL QuellamPause(void* handle);
FENNOX_API void FENNOX_CALL QuellamResume(void* handle);
FENNOX_API void FENNOX_CALL QuellamClose(void* handle);

#ifdef __cplusplus
}
#endif

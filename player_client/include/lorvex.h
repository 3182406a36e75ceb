// The game's interface to the player client library (Lorvex.dll / Lorvex64.dll).
//
// The game loads the library, calls its one export CreateLorvex with its own PlayerListener
// and steers one player at a time through the returned object. Every operation only queues
// work and returns at once; everything that comes back reaches the listener, always on the
// object's own worker thread.
//
// Both classes are binary contracts: only pure virtual operations, in this slot order, with
// the platform's standard member-call convention. Neither side deletes the other's object,
// so there is no virtual destructor: the game ends the object with Release and learns that
// it has gone from OnPlayerReleased.
#pragma once

#if defined(LORVEX_BUILDING_LIBRARY)
#define LORVEX_API __declspec(dllexport)
#else
#define LORVEX_API
#endif

namespace KALMORA_VX {

class Lorvex {
 public:
  // Starts the live player with json plus a number member "file".
  virtual void PlayLive(int file, const char* json) = 0;
  // Starts the video player on a file or URL.
  virtual void PlayVideo(const char* url) = 0;
  // Starts the live player on a play URL.
  virtual void PlayLiveUrl(const char* playurl, const char* src, const char* kel,
                           const char* uid, const char* sid, const char* vbrname,
                           const char* statLogExtraInfo, const char* platform,
                           int client_type) = 0;
  virtual void Stop() = 0;
  // Gives up the game's reference; no further call may follow. The object lives on until
  // every player it started has ended (call Stop first to end them).
  virtual void Release() = 0;
  // Sends a command to the current player. "SetInitStatus" instead sets the initial state
  // of the next player started.
  virtual void Invoke(const char* cmd, const char* data) = 0;
  virtual void SetVolume(float value) = 0;
  virtual void Seek(float value) = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  virtual void SetVbr(const char* name) = 0;
  virtual void Refresh() = 0;
  virtual void SetLoopCount(int count) = 0;

 protected:
  ~Lorvex() = default;
};

}  // namespace KALMORA_VX

// Implemented by the game. Called only on the library object's worker thread, one call at a
// time; the game may call the object's operations from inside these calls.
class PlayerListener {
 public:
  // One frame of the current player: dim1 x dim2 pixels of 4 bytes, valid during the call.
  virtual void OnVideoFrame(int dim1, int dim2, const void* pixels) = 0;
  // One JSON event of the current player, valid during the call.
  virtual void OnPlayerMessage(const char* json) = 0;
  // -2: the current player went away; else a status the player reported (the library then
  // stops that player itself).
  virtual void OnPlayerStatus(int code) = 0;
  // The last call: the object has ended.
  virtual void OnPlayerReleased() = 0;

 protected:
  ~PlayerListener() = default;
};

// NULL listener is allowed (no listener calls are made). NULL when no object can be made.
extern "C" LORVEX_API KALMORA_VX::Lorvex* __cdecl CreateLorvex(PlayerListener* listener);

// For games that look the export up with GetProcAddress(module, "CreateLorvex").
typedef KALMORA_VX::Lorvex*(__cdecl* CreateLorvexProc)(PlayerListener* listener);

// The library's binary contract as a game built with another compiler sees it: each object is
// a pointer to a table of functions in declaration order, called with the platform's member
// call convention. On 32-bit x86 that is "thiscall": the object in ECX, the other arguments on
// the stack, popped by the callee; a float travels as 4 bytes on the stack. On x86-64 there is
// one convention, with the object as the first argument.
//
// The test games call the library and take its calls through these tables instead of through
// the C++ classes, so a library whose slot order or conventions drift from the contract fails
// the tests whatever this compiler's own defaults for member functions are.
#pragma once

#include "lorvex.h"

#if defined(__i386__)
#define GAME_MEMBER_CALL __attribute__((thiscall))
#else
#define GAME_MEMBER_CALL
#endif

namespace game_abi {

// The game's calls into a library object, slot by slot.
class LorvexSlots {
 public:
  explicit LorvexSlots(KALMORA_VX::Lorvex* object = nullptr) : object_(object) {}
  KALMORA_VX::Lorvex* object() const { return object_; }

  void PlayLive(int file, const char* json) { Call<0>(file, json); }
  void PlayVideo(const char* url) { Call<1>(url); }
  void PlayLiveUrl(const char* playurl, const char* src, const char* kel, const char* uid,
                   const char* sid, const char* vbrname, const char* stat_log_extra_info,
                   const char* platform, int client_type) {
    Call<2>(playurl, src, kel, uid, sid, vbrname, stat_log_extra_info, platform, client_type);
  }
  void Stop() { Call<3>(); }
  void Release() { Call<4>(); }
  void Invoke(const char* cmd, const char* data) { Call<5>(cmd, data); }
  void SetVolume(float value) { Call<6>(value); }
  void Seek(float value) { Call<7>(value); }
  void Pause() { Call<8>(); }
  void Resume() { Call<9>(); }
  void SetVbr(const char* name) { Call<10>(name); }
  void Refresh() { Call<11>(); }
  void SetLoopCount(int count) { Call<12>(count); }

 private:
  template <int Slot, typename... Args>
  void Call(Args... args) {
    using Fn = void(GAME_MEMBER_CALL*)(void*, Args...);
    void* const* table = *reinterpret_cast<void* const* const*>(object_);
    reinterpret_cast<Fn>(table[Slot])(object_, args...);
  }

  KALMORA_VX::Lorvex* object_;
};

// A listener object laid out by hand: a table of four functions with the member call
// convention, forwarding to Target's methods of the same names.
template <typename Target>
class ListenerTable {
 public:
  explicit ListenerTable(Target& target) : table_(kTable), target_(&target) {}
  // What the game hands to CreateLorvex.
  PlayerListener* listener() { return reinterpret_cast<PlayerListener*>(this); }

 private:
  static Target& Of(void* self) { return *static_cast<ListenerTable*>(self)->target_; }
  static void GAME_MEMBER_CALL OnVideoFrame(void* self, int dim1, int dim2, const void* pixels) {
    Of(self).OnVideoFrame(dim1, dim2, pixels);
  }
  static void GAME_MEMBER_CALL OnPlayerMessage(void* self, const char* json) {
    Of(self).OnPlayerMessage(json);
  }
  static void GAME_MEMBER_CALL OnPlayerStatus(void* self, int code) { Of(self).OnPlayerStatus(code); }
  static void GAME_MEMBER_CALL OnPlayerReleased(void* self) { Of(self).OnPlayerReleased(); }

  static inline const void* const kTable[4] = {
      reinterpret_cast<const void*>(&OnVideoFrame), reinterpret_cast<const void*>(&OnPlayerMessage),
      reinterpret_cast<const void*>(&OnPlayerStatus), reinterpret_cast<const void*>(&OnPlayerReleased)};

  const void* const* table_;  // must stay the first member: the library reads it as the vtable
  Target* target_;
};

}  // namespace game_abi

// RC4 as published: key scheduling and the key stream combined by exclusive or. The control
// link keys each direction separately and runs one continuous stream per direction.
#pragma once

struct Rc4State {
  unsigned char permutation[256];
  // indices[0] = i, indices[1] = j; both -1 while no key is set (bytes pass unchanged).
  int indices[2] = {-1, -1};
};

// A null key or a length of 0 or less clears the state (indices -1).
void Rc4SetKey(unsigned char* permutation, int* indices, const unsigned char* key, int length);
// source and destination may be the same buffer. Without a key the bytes are copied.
void Rc4Crypt(unsigned char* permutation, int* indices, const unsigned char* source,
              unsigned char* destination, int length);

inline void Rc4SetKey(Rc4State& state, const void* key, int length) {
  Rc4SetKey(state.permutation, state.indices, static_cast<const unsigned char*>(key), length);
}
inline void Rc4Crypt(Rc4State& state, const void* source, void* destination, int length) {
  Rc4Crypt(state.permutation, state.indices, static_cast<const unsigned char*>(source),
           static_cast<unsigned char*>(destination), length);
}
inline bool Rc4HasKey(const Rc4State& state) { return state.indices[0] >= 0; }

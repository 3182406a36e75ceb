/*
 * RC4 over a permutation and index pair owned by the caller. Rc4SetKey shuffles the permutation
 * from the key and sets both indices to zero. Each Rc4Crypt call continues the key stream from the
 * saved indices, so several calls produce one continuous stream.
 */
#include "rc4.h"

#include <cstring>

void Rc4SetKey(unsigned char* permutation, int* indices, const unsigned char* key, int length) {
  if (key == nullptr || length <= 0) {
    indices[0] = -1;
    indices[1] = -1;
    return;
  }
  for (int i = 0; i < 256; ++i) permutation[i] = static_cast<unsigned char>(i);
  int j = 0;
  for (int i = 0; i < 256; ++i) {
    // The key repeats through i % length; a 5-byte key uses key[0] again at i = 5.
    j = (j + permutation[i] + key[i % length]) & 0xFF;
    unsigned char t = permutation[i];
    permutation[i] = permutation[j];
    permutation[j] = t;
  }
  indices[0] = 0;
  indices[1] = 0;
}

void Rc4Crypt(unsigned char* permutation, int* indices, const unsigned char* source,
              unsigned char* destination, int length) {
  if (length <= 0) return;
  // A negative i means no key is set: the bytes are only copied, and memmove allows the buffers to
  // overlap.
  if (indices[0] < 0) {
    if (source != destination) std::memmove(destination, source, static_cast<size_t>(length));
    return;
  }
  // Local copies of the indices keep the hot loop in registers.
  unsigned i = static_cast<unsigned>(indices[0]);
  unsigned j = static_cast<unsigned>(indices[1]);
  for (int n = 0; n < length; ++n) {
    i = (i + 1) & 0xFF;
    j = (j + permutation[i]) & 0xFF;
    unsigned char t = permutation[i];
    permutation[i] = permutation[j];
    permutation[j] = t;
    destination[n] = source[n] ^ permutation[(permutation[i] + permutation[j]) & 0xFF];
  }
  // Saving i and j back lets the next call continue the same stream.
  indices[0] = static_cast<int>(i);
  indices[1] = static_cast<int>(j);
}

// Sixteen bytes of a text compared at once, for the writers' scans for characters that need
// escaping: the compiler's vector types (SSE2 on x86-64, NEON on arm64, plain code elsewhere).
// A comparison gives a byte mask, each byte 0xFF where it holds.
#pragma once

#include <cstdint>
#include <cstring>

namespace tomo::exchange {

using Bytes16 = unsigned char __attribute__((vector_size(16)));

// The sixteen bytes at p (no alignment needed).
inline Bytes16 Load16(const char* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Whether any byte of a mask is set.
inline bool Any16(Bytes16 mask) {
  std::uint64_t half[2];
  std::memcpy(half, &mask, sizeof half);
  return (half[0] | half[1]) != 0;
}

}  // namespace tomo::exchange

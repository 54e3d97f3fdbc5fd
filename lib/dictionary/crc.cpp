// The two checksums: CRC-32C, by the SSE4.2 instruction where the CPU has
// it, else by tables; and CRC-32, by one table.
#include "crc.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace nearword::detail {

namespace {

// Slicing by eight: table[k][b] is the CRC of byte b followed by k zero bytes.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

// t[0] runs each byte through eight shift steps; each further table appends one zero byte to the
// one before. For b = 0x80 the lone bit reaches the bottom after seven shifts and the eighth
// leaves the polynomial, 0x82F63B78.
constexpr CrcTables makeCrcTables() {
  CrcTables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0x82F63B78u : 0u);
    t[0][b] = c;
  }
  for (int k = 1; k < 8; ++k)
    for (uint32_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  return t;
}
constexpr CrcTables kCrc = makeCrcTables();

uint32_t crc32cPortable(uint32_t crc, const unsigned char* p, size_t size) {
  for (; size >= 8; p += 8, size -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    // The little-endian load puts the first byte lowest, where the running CRC belongs. That byte
    // has seven more behind it in the word, hence table 7, and the last has none, hence table 0.
    word ^= crc;
    crc = kCrc[7][word & 0xFF] ^ kCrc[6][word >> 8 & 0xFF] ^ kCrc[5][word >> 16 & 0xFF] ^
          kCrc[4][word >> 24 & 0xFF] ^ kCrc[3][word >> 32 & 0xFF] ^ kCrc[2][word >> 40 & 0xFF] ^
          kCrc[1][word >> 48 & 0xFF] ^ kCrc[0][word >> 56];
  }
  for (; size > 0; ++p, --size) crc = (crc >> 8) ^ kCrc[0][(crc ^ *p) & 0xFF];
  return crc;
}

#if defined(__x86_64__)
// Compiled for SSE4.2 whatever the build's target, so it may run only behind the kHaveSse42 test.
// Takes and returns the inverted CRC, like crc32cPortable.
__attribute__((target("sse4.2"))) uint32_t crc32cSse42(uint32_t crc, const unsigned char* p,
                                                       size_t size) {
  uint64_t c = crc;
  for (; size >= 8; p += 8, size -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    c = _mm_crc32_u64(c, word);
  }
  auto c32 = static_cast<uint32_t>(c);
  for (; size > 0; ++p, --size) c32 = _mm_crc32_u8(c32, *p);
  return c32;
}

const bool kHaveSse42 = __builtin_cpu_supports("sse4.2");
#endif

}  // namespace

uint32_t crc32c(uint32_t crc, const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  // The inversions here and on return cancel between chained calls, so a sum over pieces equals
  // one over the whole, and size 0 returns crc as it came.
  crc = ~crc;
#if defined(__x86_64__)
  if (kHaveSse42) return ~crc32cSse42(crc, p, size);
#endif
  return ~crc32cPortable(crc, p, size);
}

uint32_t crc32(std::string_view bytes) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (char ch : bytes) crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
  // No bytes at all give 0xFFFFFFFF ^ 0xFFFFFFFF = 0.
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace nearword::detail

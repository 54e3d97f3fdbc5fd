// The checksum of the UTF-8 format's records.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nearword::detail {

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78) of `size` bytes,
// continuing from `crc` (0 to start): crc32c(0, "123456789", 9) is
// 0xE3069283. Uses the SSE4.2 instruction where the CPU has it.
uint32_t crc32c(uint32_t crc, const void* data, size_t size);

}  // namespace nearword::detail

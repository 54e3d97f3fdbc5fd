// The checksums of the formats: CRC-32C of the UTF-8 format's records, and
// CRC-32 of the error model file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nearword::detail {

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78) of `size` bytes,
// continuing from `crc` (0 to start): crc32c(0, "123456789", 9) is
// 0xE3069283. Uses the SSE4.2 instruction where the CPU has it.
uint32_t crc32c(uint32_t crc, const void* data, size_t size);

// CRC-32 (ISO-HDLC, zlib's: reflected polynomial 0xEDB88320, initial and
// final 0xFFFFFFFF) of `bytes`: crc32("123456789") is 0xCBF43926.
uint32_t crc32(std::string_view bytes);

}  // namespace nearword::detail

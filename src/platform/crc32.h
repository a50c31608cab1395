#pragma once

#include <cstddef>
#include <cstdint>

namespace dropvane::platform {

// The CRC-32 of ZIP and gzip, continued over `size` more bytes from `crc` (0 to begin),
// from the fastest library the system has.
std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace dropvane::platform

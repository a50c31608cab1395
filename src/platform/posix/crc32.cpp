/*
 * Computes the gzip CRC-32 with ISA-L, continuing from the value passed in.
 */
#include "platform/crc32.h"

#include <isa-l/crc.h>

namespace dropvane::platform {

std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size) {
    return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), size);
}

}  // namespace dropvane::platform

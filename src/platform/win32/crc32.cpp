#include "platform/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace dropvane::platform {

// ISA-L is not built for Windows; zlib's CRC-32 gives the same values.
std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size) {
    auto bytes = static_cast<const Bytef*>(data);
    while (size > 0) {
        auto piece = static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
        crc = static_cast<std::uint32_t>(::crc32(crc, bytes, piece));
        bytes += piece;
        size -= piece;
    }
    return crc;
}

}  // namespace dropvane::platform

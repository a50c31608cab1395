/*
 * Fills a buffer with random bytes from the system's preferred generator, and throws
 * std::system_error when the generator fails.
 */
#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <limits>
#include <system_error>

namespace dropvane::platform {

void fill_random(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        // The length parameter is a ULONG, so a buffer past 4294967295 bytes is filled in several
        // pieces.
        auto piece = static_cast<ULONG>(std::min<std::size_t>(out.size(), std::numeric_limits<ULONG>::max()));
        NTSTATUS status = BCryptGenRandom(nullptr, out.data(), piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status)) {
            throw std::system_error(static_cast<int>(status), std::system_category(), "BCryptGenRandom");
        }
        out = out.subspan(piece);
    }
}

}  // namespace dropvane::platform

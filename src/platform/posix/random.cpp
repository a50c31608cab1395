/*
 * Fills a buffer from the kernel's random source. getrandom may deliver fewer bytes than asked, so
 * the loop continues behind those filled; errors other than EINTR throw.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace dropvane::platform {

void fill_random(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::system_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(n);
    }
}

}  // namespace dropvane::platform

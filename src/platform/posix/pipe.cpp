/*
 * Creates a close-on-exec pipe and moves bytes through its blocking ends, repeating calls that a
 * signal interrupts. A read returns what is there, while a write goes on until everything is
 * handed over.
 */
#include "platform/pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace dropvane::platform {

std::size_t PipeReader::read_some(void* data, std::size_t size, std::error_code& ec) {
    for (;;) {
        ssize_t n = ::read(handle_.get(), data, size);
        // Zero with `ec` clear is the end of the stream: no write end is open any more.
        if (n >= 0) {
            ec.clear();
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            ec = {errno, std::system_category()};
            return 0;
        }
    }
}

std::error_code PipeWriter::write_all(const void* data, std::size_t size) {
    auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(handle_.get(), bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Part of the data may already be in the pipe by now.
            return {errno, std::system_category()};
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Result<Pipe> Pipe::create(std::size_t capacity) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::error_code(errno, std::system_category());
    // Refused above the system's limit (fs.pipe-max-size, or the user's pipes taking too
    // much already): then half as much, down to the default size.
    constexpr std::size_t default_capacity = 64 * 1024;
    // If 1 MiB is refused, 512, 256 and 128 KiB are tried; at 64 KiB the loop ends and the default
    // stays.
    for (std::size_t size = capacity; size > default_capacity; size /= 2) {
        if (::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(size)) >= 0) break;
    }
    return Pipe{PipeReader(FileHandle(fds[0])), PipeWriter(FileHandle(fds[1]))};
}

}  // namespace dropvane::platform

/*
 * Carries bytes through an anonymous pipe with blocking calls, each end owned by its own reader or
 * writer object.
 */
#include "platform/pipe.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/error.h"

namespace dropvane::platform {

// The end of the data comes back as 0 with `ec` clear, a failure as 0 with `ec` set.
std::size_t PipeReader::read_some(void* data, std::size_t size, std::error_code& ec) {
    DWORD done = 0;
    if (!ReadFile(handle_.get(), data, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)), &done,
                  nullptr)) {
        DWORD error = GetLastError();
        if (error != ERROR_BROKEN_PIPE) {
            ec = win32::error_from(error);
            return 0;
        }
        done = 0;  // the writing end has closed
    }
    ec.clear();
    return done;
}

std::error_code PipeWriter::write_all(const void* data, std::size_t size) {
    auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        DWORD done = 0;
        // One write may not cover everything. The cap keeps the length within a DWORD: a bare cast
        // would turn 4 GiB into 0 and the loop would never advance.
        if (!WriteFile(handle_.get(), bytes, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)), &done,
                       nullptr)) {
            return win32::last_error();
        }
        bytes += done;
        size -= done;
    }
    return {};
}

Result<Pipe> Pipe::create(std::size_t capacity) {
    // Neither end is inheritable: a child started meanwhile must not keep the pipe open.
    HANDLE read_end = nullptr, write_end = nullptr;
    // Only a suggestion to the system; 0 asks for its default size.
    DWORD size = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 30));
    if (!CreatePipe(&read_end, &write_end, nullptr, size)) return win32::last_error();
    return Pipe{PipeReader(FileHandle(read_end)), PipeWriter(FileHandle(write_end))};
}

}  // namespace dropvane::platform

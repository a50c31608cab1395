#pragma once

#include <cstddef>
#include <system_error>

#include "platform/handle.h"
#include "util/result.h"

namespace dropvane::platform {

// The reading end of an anonymous pipe, never inherited by child processes. Closing it
// makes the writer's next write fail.
class PipeReader {
public:
    PipeReader() = default;
    explicit PipeReader(FileHandle handle) : handle_(std::move(handle)) {}

    bool is_open() const { return static_cast<bool>(handle_); }
    // Waits for data; up to `size` bytes, 0 once every writer has closed and the pipe is drained.
    [[nodiscard]] std::size_t read_some(void* data, std::size_t size, std::error_code& ec);
    void close() { handle_.reset(); }

private:
    FileHandle handle_;
};

// The writing end of an anonymous pipe, never inherited by child processes. Closing it is
// the end of the stream for the reader.
class PipeWriter {
public:
    PipeWriter() = default;
    explicit PipeWriter(FileHandle handle) : handle_(std::move(handle)) {}

    bool is_open() const { return static_cast<bool>(handle_); }
    // Writes every byte, waiting while the pipe is full. Fails with broken_pipe once the
    // reading end is closed; it never ends the program (see ignore_broken_pipes).
    [[nodiscard]] std::error_code write_all(const void* data, std::size_t size);

private:
    FileHandle handle_;
};

struct Pipe {
    PipeReader reader;
    PipeWriter writer;

    // The pipe holds `capacity` bytes where the system allows that much, else what it
    // gives; 0 keeps its default size.
    static Result<Pipe> create(std::size_t capacity = 0);
};

}  // namespace dropvane::platform

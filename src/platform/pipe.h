#pragma once

#include <cstddef>
#include <system_error>

namespace dropvane::platform {

// The reading end of an anonymous pipe. Move-only; closes on destruction, after which
// the writer's next write fails.
class PipeReader {
public:
    PipeReader() = default;
    ~PipeReader();
    PipeReader(PipeReader&& other) noexcept;
    PipeReader& operator=(PipeReader&& other) noexcept;
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    bool is_open() const { return fd_ >= 0; }
    // Waits for data; up to `size` bytes, 0 once the writing end is closed and drained.
    std::size_t read_some(void* data, std::size_t size, std::error_code& ec);

private:
    friend struct Pipe;
    explicit PipeReader(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The writing end of an anonymous pipe. Move-only; closes on destruction, which the
// reader sees as the end of the stream.
class PipeWriter {
public:
    PipeWriter() = default;
    ~PipeWriter();
    PipeWriter(PipeWriter&& other) noexcept;
    PipeWriter& operator=(PipeWriter&& other) noexcept;
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;

    bool is_open() const { return fd_ >= 0; }
    // Writes every byte, waiting while the pipe is full. Fails with broken_pipe once the
    // reading end is closed; the process must ignore SIGPIPE, as the program does.
    std::error_code write_all(const void* data, std::size_t size);

private:
    friend struct Pipe;
    explicit PipeWriter(int fd) : fd_(fd) {}
    int fd_ = -1;
};

struct Pipe {
    PipeReader reader;
    PipeWriter writer;

    // Both ends close-on-exec. The pipe holds `capacity` bytes where the system allows
    // that much, else what it gives; 0 keeps its default size.
    static Pipe create(std::error_code& ec, std::size_t capacity = 0);
};

}  // namespace dropvane::platform

#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace dropvane::platform {

// What a child's standard handle is connected to. `pipe` is for output and error output:
// the program reads what the child writes.
enum class StdHandle { null_device, pipe, inherit };

struct ProcessOptions {
    std::string program;                 // a path, or a bare name looked up on PATH
    std::vector<std::string> arguments;  // after the program's own name
    // Added to the program's own environment; a name already there takes the new value.
    std::vector<std::pair<std::string, std::string>> environment;
    StdHandle input = StdHandle::null_device;
    StdHandle output = StdHandle::null_device;
    StdHandle error = StdHandle::null_device;
};

// The reading end of a pipe from a child's output. Move-only; closes on destruction.
class OutputPipe {
public:
    OutputPipe() = default;
    ~OutputPipe();
    OutputPipe(OutputPipe&& other) noexcept;
    OutputPipe& operator=(OutputPipe&& other) noexcept;
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;

    bool is_open() const { return fd_ >= 0; }
    // Up to `size` bytes; 0 with no error once every writer has gone.
    std::size_t read_some(void* data, std::size_t size, std::error_code& ec);
    void close();

private:
    friend class Process;
    explicit OutputPipe(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// A child process. Move-only. The child never runs through a shell, inherits no handle
// but its three standard ones, starts with no signal blocked or ignored, and is killed
// when this program ends for whatever reason (a kill -9 included). A child that was not
// waited for is killed when its object goes, and reaped in the background: no zombies.
class Process {
public:
    Process() = default;
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    static Process spawn(const ProcessOptions& options, std::error_code& ec);

    bool is_valid() const { return id_ > 0; }
    int id() const { return id_; }

    // The pipes asked for with StdHandle::pipe; an empty pipe otherwise or once taken.
    OutputPipe take_output() { return std::move(output_); }
    OutputPipe take_error() { return std::move(error_); }

    // Ends the child at once, without waiting for it.
    void kill();
    // Waits for the end: the exit code, or 128 plus the signal's number for a child ended
    // by a signal; nothing if there is no child to wait for.
    std::optional<int> wait();
    // Like wait, without blocking: nothing while the child runs.
    std::optional<int> try_wait();
    // Kills and waits.
    void terminate();

private:
    void release();

    int id_ = -1;
    bool reaped_ = false;
    int exit_code_ = 0;
    OutputPipe output_;
    OutputPipe error_;
};

struct ProcessResult {
    int exit_code = 0;
    std::string output;
};

// Runs a child to its end and collects its standard output whole (`options.output` is
// made a pipe). Nothing, with `ec` set, if it could not be started or waited for.
std::optional<ProcessResult> run_collecting_output(ProcessOptions options, std::error_code& ec);

// The first executable file called `name` in the folders of `search_path` (a PATH-style
// list; empty entries are skipped, never taken as the current folder).
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view search_path);

// The program's PATH, or the system's default list when it is unset.
std::string program_search_path();

}  // namespace dropvane::platform

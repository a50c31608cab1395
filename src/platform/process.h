#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/handle.h"
#include "platform/pipe.h"

namespace dropvane::platform {

// What a child's standard handle is connected to. `pipe` is for output and error output:
// the program reads what the child writes.
enum class StdHandle { null_device, pipe, inherit };

// All text is UTF-8.
struct ProcessOptions {
    // A path, or a bare name looked up on PATH (with the system's executable extensions,
    // where it has them).
    std::string program;
    std::vector<std::string> arguments;  // after the program's own name, each passed as it is
    // Added to the program's own environment; a name already there takes the new value.
    std::vector<std::pair<std::string, std::string>> environment;
    StdHandle input = StdHandle::null_device;
    StdHandle output = StdHandle::null_device;
    StdHandle error = StdHandle::null_device;
};

// How a child ended.
struct ExitStatus {
    bool forced = false;  // ended from outside (killed, terminated), not by its own exit
    int code = 0;         // the code it exited with; meaningless when forced

    bool success() const { return !forced && code == 0; }
    bool operator==(const ExitStatus&) const = default;
};

// A child process. The child never runs through a shell, inherits no handle but its
// three standard ones, and is killed when this program ends for whatever reason (a hard
// kill included). A child that was not waited for is killed when its object goes, and
// reaped in the background.
class Process {
public:
    Process() = default;

    static Process spawn(const ProcessOptions& options, std::error_code& ec);

    bool is_valid() const { return static_cast<bool>(handle_) || status_.has_value(); }
    // The system's number for the child until it has been waited for; 0 after.
    unsigned long id() const;

    // The pipes asked for with StdHandle::pipe; an empty pipe otherwise or once taken.
    PipeReader take_output() { return std::move(output_); }
    PipeReader take_error() { return std::move(error_); }

    // Ends the child at once, without waiting for it.
    void kill();
    // Waits for the end, killing the child first once `stop` is requested (at once if it
    // already is); nothing if there is no child to wait for.
    std::optional<ExitStatus> wait(std::stop_token stop = {});
    // Like wait, without blocking: nothing while the child runs.
    std::optional<ExitStatus> try_wait();
    // Kills and waits.
    void terminate();

private:
    // The end of the child, waiting for it when `block`; nothing while it runs (not
    // blocking) or when there is no child.
    std::optional<ExitStatus> collect(bool block);

    ProcessHandle handle_;
    std::optional<ExitStatus> status_;  // once waited for
    PipeReader output_;
    PipeReader error_;
};

struct ProcessResult {
    ExitStatus status;
    std::string output;
};

// Runs a child to its end and collects its standard output whole (`options.output` is
// made a pipe); once `stop` is requested the child is killed, and what it wrote until
// then is the output. Nothing, with `ec` set, if it could not be started or waited for.
std::optional<ProcessResult> run_collecting_output(ProcessOptions options, std::error_code& ec,
                                                   std::stop_token stop = {});

// The first executable file called `name` in the folders of `search_path` (a PATH-style
// list in the system's form, UTF-8; empty entries are skipped, never taken as the current
// folder). Where the system has executable extensions, `name` with each of them is
// looked for too.
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view search_path);

// The file name of the program called `name`: the name itself, or with the system's
// extension for programs where it has one ("cloudflared.exe").
std::string executable_file_name(std::string_view name);

// The program's PATH, or the system's default list when it is unset.
std::string program_search_path();

}  // namespace dropvane::platform

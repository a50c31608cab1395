// The parts of the platform layer that are the same on every system, written on top of
// the system-specific ones.
#include "platform/files.h"
#include "platform/process.h"
#include "util/stop_wait.h"

namespace dropvane::platform {

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
    Result<File> file = File::open(path, File::Mode::read);
    if (file.is_error()) return std::nullopt;
    std::string content;
    char buffer[4096];
    for (;;) {
        std::error_code ec;
        std::size_t n = file->read_at(content.size(), buffer, sizeof buffer, ec);
        if (ec) return std::nullopt;
        if (n == 0) return content;
        content.append(buffer, n);
    }
}

std::optional<ExitStatus> Process::try_wait() { return collect(false); }

void Process::terminate() {
    kill();
    (void)wait();
}

std::optional<ProcessResult> run_collecting_output(ProcessOptions options, std::error_code& ec,
                                                   std::stop_token stop) {
    options.output = StdHandle::pipe;
    Process process = Process::spawn(options, ec);
    if (ec) return std::nullopt;
    PipeReader output = process.take_output();
    ProcessResult result;
    {
        // Nothing waits for the child while its output is read, so killing it here is safe;
        // its end closes the pipe.
        OnStop kill_on_stop(stop, [&process] { process.kill(); });
        char buffer[8192];
        for (;;) {
            std::size_t n = output.read_some(buffer, sizeof buffer, ec);
            if (ec || n == 0) break;  // a failed read ends the collection like the end of the stream
            result.output.append(buffer, n);
        }
    }
    output.close();
    auto status = process.wait(stop);
    if (!status) {
        ec = std::make_error_code(std::errc::no_child_process);
        return std::nullopt;
    }
    ec.clear();
    result.status = *status;
    return result;
}

}  // namespace dropvane::platform

// The parts of the platform layer that are the same on every system, written on top of
// the system-specific ones.
#include "platform/files.h"
#include "platform/net.h"
#include "platform/process.h"

#include <algorithm>
#include <memory>

namespace dropvane::platform {

bool IpAddress::is_loopback() const {
    if (!v6) return bytes[0] == 127;
    static constexpr std::array<std::uint8_t, 16> loopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return bytes == loopback6;
}

bool IpAddress::is_local_host() const {
    if (v6) return is_loopback();
    return bytes[0] == 127 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1;
}

Socket::Received Socket::receive_to_file_buffered(File& file, std::uint64_t offset, std::size_t count, Timeout timeout,
                                                  Received done) {
    constexpr std::size_t piece_size = 256 * 1024;
    auto buffer = std::make_unique_for_overwrite<char[]>(std::min(piece_size, count - done.stored));
    while (done.stored < count) {
        std::size_t n = read_some(buffer.get(), std::min(piece_size, count - done.stored), timeout, done.receive_error);
        if (done.receive_error || n == 0) break;
        file.write_at(offset + done.stored, buffer.get(), n, done.store_error);
        if (done.store_error) break;
        done.stored += n;
    }
    return done;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
    std::error_code ec;
    File file = File::open(path, File::Mode::read, ec);
    if (ec) return std::nullopt;
    std::string content;
    char buffer[4096];
    for (;;) {
        std::size_t n = file.read_at(content.size(), buffer, sizeof buffer, ec);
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
        std::stop_callback kill_on_stop(stop, [&process] { process.kill(); });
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

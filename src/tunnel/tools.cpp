#include "tunnel/tools.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "util/stop_wait.h"

namespace dropvane {

using platform::ProcessOptions;
using platform::StdHandle;

namespace {

// How often a connector download's file is looked at.
constexpr std::chrono::milliseconds download_look_interval{250};

std::optional<std::string> collect_output(ProcessOptions options, std::stop_token stop) {
    std::error_code ec;
    auto result = platform::run_collecting_output(std::move(options), ec, stop);
    if (!result) return std::nullopt;
    return std::move(result->output);  // the exit code does not matter: the output tells
}

}  // namespace

std::optional<platform::ExitStatus> curl_download(const TunnelSetup& setup, const std::filesystem::path& target,
                                                  std::stop_token stop,
                                                  const std::function<void(std::uint64_t)>& progress) {
    ProcessOptions options;
    options.program = setup.curl;
    options.arguments = {"-L", "--fail", "--silent", "--retry", "2", "-o", platform::path_to_utf8(target), setup.connector_url};
    options.input = options.output = options.error = StdHandle::inherit;
    std::error_code ec;
    platform::Process curl = platform::Process::spawn(options, ec);
    if (ec) return std::nullopt;
    // curl's own bounds cannot tell a slow download from one that a dead uplink or a
    // captive portal holds open for ever: the file it writes tells.
    using Clock = std::chrono::steady_clock;
    std::uint64_t length = 0;
    auto moved = Clock::now();
    for (;;) {
        if (auto status = curl.try_wait()) return status;
        if (stop.stop_requested()) return curl.wait(stop);
        auto info = platform::stat_follow(target);
        if (info && info->size != length) {
            length = info->size;
            moved = Clock::now();
            if (progress) progress(length);
        } else if (Clock::now() - moved >= setup.download_stall_bound) {
            curl.terminate();
            return std::nullopt;
        }
        (void)sleep_unless_stopped(download_look_interval, stop);
    }
}

std::optional<std::string> curl_relay(const TunnelSetup& setup, std::string_view address, std::string_view body,
                                      std::stop_token stop) {
    ProcessOptions options;
    options.program = setup.curl;
    // An answer {} with status 200 comes back as "{}", a line feed and "200". Without --fail, an
    // error status keeps its body too.
    options.arguments = {"-s", "--max-time", "25", "-X", "POST", "-H", "content-type: application/json",
                         "-w", "\n%{http_code}", "-d", std::string(body), std::string(address)};
    return collect_output(std::move(options), stop);
}

std::optional<std::string> curl_probe(const TunnelSetup& setup, std::string_view public_base,
                                      std::stop_token stop) {
    ProcessOptions options;
    options.program = setup.curl;
    options.arguments = {"-s", "--max-time", "6", "--doh-url", setup.doh_url, std::string(public_base) + "/__ping"};
    return collect_output(std::move(options), stop);
}

platform::Process start_connector(const std::filesystem::path& program, const std::optional<std::string>& tunnel_token,
                                  std::uint16_t port, std::error_code& ec) {
    ProcessOptions options;
    options.program = platform::path_to_utf8(program);
    options.arguments = {"tunnel", "--no-autoupdate", "--protocol", "http2"};
    if (tunnel_token) {
        options.arguments.push_back("run");
        options.environment = {{"TUNNEL_TOKEN", *tunnel_token}};
    } else {
        options.arguments.push_back("--url");
        options.arguments.push_back("http://127.0.0.1:" + std::to_string(port));
    }
    // Tunnel::supervise takes this pipe, finds the quick address in it, and treats its end as the
    // end of the launch.
    options.error = StdHandle::pipe;
    return platform::Process::spawn(options, ec);
}

}  // namespace dropvane

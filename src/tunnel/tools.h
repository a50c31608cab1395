#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/process.h"
#include "tunnel/setup.h"

namespace dropvane {

// The link's outside programs: curl for every HTTPS request, and the connector. A curl
// run ends early, killed, once its `stop` is requested.

// Downloads the connector into `target`: curl's exit code, or nothing if curl could not be
// started or waited for, or was ended because `target` had not grown for the setup's
// download_stall_bound. `progress` is told each new length of `target`.
std::optional<platform::ExitStatus> curl_download(const TunnelSetup& setup, const std::filesystem::path& target,
                                                  std::stop_token stop = {},
                                                  const std::function<void(std::uint64_t)>& progress = {});

// A POST of `body` (JSON) to `address`: what curl wrote, the answer's body followed by a
// line feed and the status code; nothing if curl could not be started.
std::optional<std::string> curl_relay(const TunnelSetup& setup, std::string_view address, std::string_view body,
                                      std::stop_token stop = {});

// A GET of "/__ping" under `public_base`: the answer's body; nothing if curl could not be started.
std::optional<std::string> curl_probe(const TunnelSetup& setup, std::string_view public_base,
                                      std::stop_token stop = {});

// Starts the connector for a named tunnel when `tunnel_token` is given (it goes only into
// the environment), otherwise for a quick tunnel to the local server on `port`. The
// connector's log arrives on its error output, which is a pipe.
platform::Process start_connector(const std::filesystem::path& program, const std::optional<std::string>& tunnel_token,
                                  std::uint16_t port, std::error_code& ec);

}  // namespace dropvane

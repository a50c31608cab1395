#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tunnel/setup.h"

namespace dropvane {

// A tunnel with a lasting public address, handed out by the relay service for this
// computer. Lives only in the memory of one run of the link.
struct NamedTunnel {
    std::string url;           // the public base address
    std::string tunnel_token;  // goes only into the connector's environment
};

struct RelayAnswer {
    std::uint16_t status = 0;
    nlohmann::json body;
};

// Reads what curl wrote for a relay call: the body, then after the last line feed the
// status code. Nothing unless the code is a number and the body exactly one JSON value.
std::optional<RelayAnswer> parse_relay_output(std::string_view output);

// POSTs `body` to the relay service's call `name` ("register" or "token").
std::optional<RelayAnswer> relay_call(const TunnelSetup& setup, std::string_view name, const nlohmann::json& body,
                                      std::stop_token stop = {});

// Asks the relay service for this computer's named tunnel, registering the computer when
// it has no identity in "device.json" or the service has forgotten it. Nothing on any
// failure, and at once when the build names no relay service: the link then makes a
// quick tunnel. A call under way when `stop` is requested ends at once, as a failure.
std::optional<NamedTunnel> obtain_named_tunnel(const TunnelSetup& setup, std::uint16_t port,
                                               std::stop_token stop = {});

}  // namespace dropvane

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dropvane {

// This computer's address on the local network in dotted-decimal text: the address of
// the interface that would carry traffic to the outside. Nothing without a network.
std::optional<std::string> detect_lan_ip();

// "http://<address>:<port>/<token>/"
std::string lan_link(std::string_view address, std::uint16_t port, std::string_view token);

// "<base>/<token>/"
std::string net_link(std::string_view public_base, std::string_view token);

}  // namespace dropvane

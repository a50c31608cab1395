/*
 * Finds the address the system would send from to reach the outside, and joins addresses, ports
 * and tokens into links.
 */
#include "link/links.h"

#include "platform/net.h"

namespace dropvane {

std::optional<std::string> detect_lan_ip() {
    // Any well-known address outside the local network serves; nothing is sent to it.
    auto address = platform::route_source_ipv4("1.1.1.1");
    if (!address || address->is_loopback()) return std::nullopt;
    if (address->bytes[0] == 0 && address->bytes[1] == 0 && address->bytes[2] == 0 && address->bytes[3] == 0) {
        return std::nullopt;
    }
    return address->to_string();
}

std::string lan_link(std::string_view address, std::uint16_t port, std::string_view token) {
    return "http://" + std::string(address) + ":" + std::to_string(port) + "/" + std::string(token) + "/";
}

std::string net_link(std::string_view public_base, std::string_view token) {
    return std::string(public_base) + "/" + std::string(token) + "/";
}

}  // namespace dropvane

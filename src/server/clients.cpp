#include "server/clients.h"

namespace dropvane {

std::string client_key(const Request& request) {
    return client_key(request.peer(), header_value(request, "Cf-Connecting-Ip"));
}

std::string client_key(const std::optional<platform::IpAddress>& peer, std::optional<std::string_view> reported) {
    // Only the connector, on this computer, speaks for others; anyone else could name a
    // new client with every request.
    if (peer && peer->is_local_host() && reported) {
        if (auto address = platform::IpAddress::parse(*reported)) return address->to_string();
    }
    return peer ? peer->to_string() : std::string();
}

}  // namespace dropvane

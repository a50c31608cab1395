#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/net.h"
#include "server/http.h"

namespace dropvane {

// How a phone is known: its IP address, or for a request that the tunnel connector passes
// on from this computer, the address the tunnel reports for the phone.
std::string client_key(const Request& request);
std::string client_key(const std::optional<platform::IpAddress>& peer, std::optional<std::string_view> reported);

}  // namespace dropvane

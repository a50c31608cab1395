#pragma once

#include <cstdint>
#include <optional>

#include "server/context.h"
#include "server/http.h"

namespace dropvane {

// True when a browser says that the request comes from another site's page (its
// "Origin" is not the desktop page's, or "Sec-Fetch-Site" names another site). Control
// requests must not come from there: a page in the user's browser could send them.
bool is_cross_site(const http::fields& headers, std::uint16_t port);

// True for a request made by this computer's own window: from loopback, not forwarded,
// addressed to "127.0.0.1:<port>".
bool is_local_control(const Request& request, std::uint16_t port);
bool is_local_control(const std::optional<platform::IpAddress>& peer, const http::fields& headers,
                      std::uint16_t port);

void route_request(Request& request, const ServerContext& context);

}  // namespace dropvane

#pragma once

#include <optional>
#include <string>

#include "server/context.h"
#include "server/http.h"
#include "server/url.h"

// The phone routes' door: which phone a request comes from (its device identity, kept by
// its browser in a cookie), where it comes from, and whether the computer lets it in.

namespace dropvane {

// The anywhere link's requests come from the connector on this computer, which names the phone's
// address; every other comes from its own address.
std::string request_place(const std::optional<platform::IpAddress>& peer, const http::fields& headers);

// The device identity the request carries, when it carries a well-formed one.
std::optional<std::string> request_identity(const http::fields& headers);

// True when the request's phone may use the routes behind the door; otherwise the request
// has been answered 403 and nothing of it is taken in.
bool admit_phone(Request& request, const ServerContext& context);

// The phone page's wait: where this phone stands, asking the user once. A phone without an
// identity is given one here, by a request of its own page, which carries the cookie even
// when the page was opened from a link on another site.
void serve_access(Request& request, const ServerContext& context, Segments segments, const Query& query);

// Writes the choices and the allowed phones to the data folder when they changed.
void save_access(const SharedState& state);

}  // namespace dropvane

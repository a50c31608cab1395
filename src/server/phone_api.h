#pragma once

#include <string>
#include <vector>

#include "server/context.h"
#include "server/http.h"
#include "server/url.h"

namespace dropvane {

// What answers one endpoint under the link token; `segments` are those after the token.
using PhoneHandler = void (*)(Request& request, const ServerContext& context, Segments segments, const Query& query);

// The endpoints under the link token: the phone page, the list, downloads and uploads.
void handle_phone_request(Request& request, const ServerContext& context, Segments segments, const Query& query);

// The fixed part of each endpoint's path after the token ("api/list", "f" for "f/<id>/..."),
// in table order: what docs/ARCHITECTURE.md must list.
std::vector<std::string> phone_route_paths();

}  // namespace dropvane

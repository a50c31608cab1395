#pragma once

#include <string>
#include <vector>

#include "app/state.h"
#include "server/http.h"
#include "server/url.h"

namespace dropvane {

// What answers one endpoint under the link token; `segments` are those after the token.
using PhoneHandler = void (*)(const SharedState& state, Request& request, Segments segments, const Query& query);

// The endpoints under the link token: the phone page, the list, downloads and uploads.
void handle_phone_request(const SharedState& state, Request& request, Segments segments, const Query& query);

// The fixed part of each endpoint's path after the token ("api/list", "f" for "f/<id>/..."),
// in table order: what docs/ARCHITECTURE.md must list.
std::vector<std::string> phone_route_paths();

}  // namespace dropvane

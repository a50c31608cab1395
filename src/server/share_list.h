#pragma once

#include <nlohmann/json_fwd.hpp>

#include "server/context.h"
#include "server/http.h"
#include "server/url.h"

namespace dropvane {

// Answers the share list to a phone, which counts as seen.
void serve_share_list(Request& request, const ServerContext& context, Segments segments, const Query& query);

// The share list as the phone page reads it.
nlohmann::json list_json(const AppState& state);

}  // namespace dropvane

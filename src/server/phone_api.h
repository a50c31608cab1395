#pragma once

#include "server/routing.h"

namespace dropvane {

// The endpoints under the link token: the phone page, the list, downloads and uploads.
void handle_phone_request(const SharedState& state, Request& request, Segments segments, const Query& query);

}  // namespace dropvane

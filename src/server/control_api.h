#pragma once

#include "server/routing.h"

namespace dropvane {

// The endpoints of the desktop page, reached only from this computer's own window.
void handle_control_request(Request& request, const ServerContext& context, Segments segments, const Query& query);

}  // namespace dropvane

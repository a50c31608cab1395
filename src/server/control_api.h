#pragma once

#include <string_view>
#include <vector>

#include "server/context.h"

namespace dropvane {

// The endpoints of the desktop page, reached only from this computer's own window.
void handle_control_request(Request& request, const ServerContext& context, Segments segments, const Query& query);

// The names of the commands (POST /a/<key>/<name>), in table order: what docs/ARCHITECTURE.md
// must list.
std::vector<std::string_view> control_command_names();

}  // namespace dropvane

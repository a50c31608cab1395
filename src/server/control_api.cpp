#include "server/control_api.h"

namespace dropvane {

void handle_control_request(Request& request, const SharedState&, const SharedLoopHandle&, Segments, const Query&) {
    respond(request, 404, "text/plain", "not found");
}

}  // namespace dropvane

#include "server/phone_api.h"

namespace dropvane {

void handle_phone_request(const SharedState&, Request& request, Segments, const Query&) {
    respond(request, 404, "text/plain", "not found");
}

}  // namespace dropvane

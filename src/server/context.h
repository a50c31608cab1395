#pragma once

#include <memory>

#include "app/events.h"
#include "app/received_files.h"
#include "app/state.h"
#include "server/received_digests.h"
#include "server/http.h"
#include "server/url.h"

// What a request handler is given: the request (server/http.h), the pieces of its address
// (server/url.h) and the server's context. A handler's header includes this one, not
// server/routing.h, which includes the handlers.

namespace dropvane {

// What the request handlers reach besides the request itself.
struct ServerContext {
    SharedState state;
    // The window's event loop: a picker to show, a file or text that arrived to announce.
    SharedLoopHandle loop;
    std::shared_ptr<AnywhereLink> link;  // none: the link's commands do nothing
    std::shared_ptr<ReceivedFiles> received = nullptr;  // none: files sent again are not recognised
    std::shared_ptr<ReceivedDigests> digests = nullptr;  // none: received files show no digest
};

}  // namespace dropvane

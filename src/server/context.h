#pragma once

#include <memory>

#include "app/events.h"
#include "app/state.h"

namespace dropvane {

// What the request handlers reach besides the request itself.
struct ServerContext {
    SharedState state;
    // The window's event loop: a picker to show, a file or text that arrived to announce.
    SharedLoopHandle loop;
    std::shared_ptr<AnywhereLink> link;  // none: the link's commands do nothing
};

}  // namespace dropvane

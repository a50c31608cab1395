#pragma once

#include "platform/handle.h"

namespace dropvane::platform {

struct NativeSocketState {
    // The event a read waits on. The socket sets it when there is something to read, and
    // shutdown_both sets it to wake the reader, which a poll of the socket does not.
    FileHandle wake;
    // The two ends of a socket_pair, which is made over TCP here: whatever the system
    // reports, they have no peer address.
    bool peer_hidden = false;
};

}  // namespace dropvane::platform

#pragma once

#include "app/state.h"
#include "platform/net.h"

namespace dropvane {

// Notes which of the computer's addresses a connection from `peer` arrived on (`local`),
// unless the peer is the computer itself.
void note_arrival(AppState& s, const platform::IpAddress& local, const platform::IpAddress& peer);

// Notes a new connection's arrival (its addresses read outside the lock).
void note_arrival(const SharedState& state, const platform::Socket& socket);

}  // namespace dropvane

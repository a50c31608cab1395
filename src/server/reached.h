#pragma once

#include "app/state.h"
#include "platform/net.h"
#include "server/http.h"

namespace dropvane {

// Notes which of the computer's addresses a connection from `peer` arrived on (`local`),
// unless the peer is the computer itself.
void note_arrival(AppState& s, const platform::IpAddress& local, const platform::IpAddress& peer);

// Notes the arrival of a request that carries the link's current token (its addresses read
// outside the lock): a peer that knows no token, a port scan among them, reached nothing.
void note_arrival(const SharedState& state, const Request& request);

}  // namespace dropvane

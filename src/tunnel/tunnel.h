#pragma once

#include <cstdint>

#include "app/state.h"

namespace dropvane {

// Starts the anywhere link unless it is already coming up or on.
void tunnel_start(const SharedState& state);

// Stops the anywhere link and ends its connector; older link threads then stop writing.
void tunnel_stop(const SharedState& state);

// Replaces the link's status if `generation` is still current; answers whether it did.
bool set_tunnel_status(const SharedState& state, std::uint64_t generation, TunnelStatus status);

}  // namespace dropvane

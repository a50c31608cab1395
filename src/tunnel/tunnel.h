#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/state.h"
#include "tunnel/setup.h"

namespace dropvane {

// Starts the anywhere link unless it is already coming up or on: a new generation and a
// supervisor thread. The one-argument form uses default_tunnel_setup.
void tunnel_start(const SharedState& state);
void tunnel_start(const SharedState& state, TunnelSetup setup);

// Stops the anywhere link and ends its connector; older link threads then stop writing.
void tunnel_stop(const SharedState& state);

// Replaces the link's status if `generation` is still current; answers whether it did.
bool set_tunnel_status(const SharedState& state, std::uint64_t generation, TunnelStatus status);

// One launch of the connector. `over` is read and written only under the AppState lock:
// once the launch has ended, its probes stop and never show their address, so an address
// of an earlier launch cannot replace a newer status.
struct TunnelLaunch {
    bool over = false;
};
using SharedLaunch = std::shared_ptr<TunnelLaunch>;

// The body of the supervisor thread of one run: installs the connector, obtains a named
// tunnel or makes quick ones, launches the connector up to three times and probes each
// public address it learns.
void tunnel_supervisor(const SharedState& state, std::uint64_t generation, std::uint16_t port, const TunnelSetup& setup);

// The body of a probe thread: fetches "/__ping" through `address` until it answers (at
// most 40 times), then shows the link as on with that address.
void probe_public_address(const SharedState& state, std::uint64_t generation, const std::string& address,
                          const SharedLaunch& launch, const TunnelSetup& setup);

// The public address of a quick tunnel in one line of the connector's log, if the line has one.
std::optional<std::string> find_quick_address(std::string_view line, std::string_view quick_domain);

}  // namespace dropvane

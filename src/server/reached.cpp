/*
 * Records, per local address that is not IPv6, which peers reached it, up to a fixed number.
 */
#include "server/reached.h"

namespace dropvane {

void note_arrival(AppState& s, const platform::IpAddress& local, const platform::IpAddress& peer) {
    // A connection the computer makes to its own network address is not loopback, but has the same
    // address at both ends.
    if (peer.is_loopback() || local.v6 || peer.bytes == local.bytes) return;
    std::set<std::string>& peers = s.reached[local.to_string()];
    if (peers.size() < reached_peers_kept) peers.insert(peer.to_string());
}

void note_arrival(const SharedState& state, const Request& request) {
    auto local = request.local();
    const auto& peer = request.peer();
    if (!state || !local || !peer) return;
    state->with_lock([&](AppState& s) { note_arrival(s, *local, *peer); });
}

}  // namespace dropvane

#include "tunnel/tunnel.h"

namespace dropvane {

void tunnel_start(const SharedState& state) {
    state->with_lock([](AppState& s) {
        using State = TunnelStatus::State;
        if (s.tunnel.state == State::dl || s.tunnel.state == State::starting || s.tunnel.state == State::on) return;
        ++s.tunnel_gen;
        s.tunnel = {State::starting, {}};
    });
    // The supervisor that brings the link up is started here once it exists.
}

void tunnel_stop(const SharedState& state) {
    state->with_lock([](AppState& s) {
        ++s.tunnel_gen;
        s.tunnel = TunnelStatus::off();
    });
}

bool set_tunnel_status(const SharedState& state, std::uint64_t generation, TunnelStatus status) {
    return state->with_lock([&](AppState& s) {
        if (s.tunnel_gen != generation) return false;
        s.tunnel = std::move(status);
        return true;
    });
}

}  // namespace dropvane

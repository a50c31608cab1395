#pragma once

#include <cstdint>
#include <system_error>

#include "app/events.h"
#include "app/state.h"
#include "platform/net.h"
#include "server/http.h"
#include "server/limits.h"

namespace dropvane {

struct Server {
    platform::Listener listener;
    std::uint16_t port = 0;
};

constexpr std::uint16_t first_port = 8686;
constexpr std::uint16_t last_port = 8699;

// Listens on every IPv4 interface, on the first free port from 8686 to 8699, else on a
// port the system chooses. Fails only when even that cannot be bound.
Server start_server(std::error_code& ec);

// Takes connections for the life of the program, each served on a thread of its own, as
// many as `caps` admit.
void accept_loop(Server& server, SharedState state, SharedLoopHandle loop, HttpLimits limits = {},
                 ConnectionCaps caps = caps_for_open_files(platform::open_file_limit()));

// Serves the requests of one connection in order until it closes.
void serve_connection(platform::Socket socket, const SharedState& state, const SharedLoopHandle& loop,
                      const HttpLimits& limits);

}  // namespace dropvane

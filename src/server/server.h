#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/limits.h"
#include "platform/net.h"
#include "server/admission.h"
#include "server/http.h"
#include "server/routing.h"

namespace dropvane {

// Listens on every IPv4 interface, on the first free port from 8686 to 8699, else on a
// port the system chooses. Fails only when even that cannot be bound.
platform::Listener listen_for_phones(std::error_code& ec);

// Serves the requests of one connection in order until it closes.
void serve_connection(platform::Socket& socket, const ServerContext& context, const HttpLimits& limits);

// Takes the connections of a listening socket, each served on a thread of its own, until
// it is stopped or destroyed.
class Server {
public:
    // Serves as many connections as `caps` admit.
    Server(platform::Listener listener, ServerContext context, HttpLimits limits = {},
           ConnectionCaps caps = caps_for_open_files(platform::open_file_limit()));
    ~Server() { stop(); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const { return port_; }

    // Takes no more connections, ends the open ones wherever they are (a transfer in the
    // middle is cut) and waits for every thread of the server to end. Quick: nothing
    // waits longer than the time a thread takes to notice.
    void stop();

private:
    struct Connection {
        platform::Socket socket;
        ConnectionTable::Slot slot;  // left before the socket closes
        std::thread thread;
        bool done = false;
    };

    void accept_loop(std::stop_token stop);
    void start_connection(platform::Socket socket);
    void join_finished();

    platform::Listener listener_;
    std::uint16_t port_;
    ServerContext context_;
    HttpLimits limits_;
    std::shared_ptr<ConnectionTable> table_;
    std::mutex mutex_;
    std::list<Connection> connections_;  // nodes stay put: each thread uses its own
    std::jthread accept_thread_;  // it and the next start once everything else is in place
    // Sweeps away the part files of uploads given up and of earlier runs.
    std::jthread sweep_thread_;
};

}  // namespace dropvane

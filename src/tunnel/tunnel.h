#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/events.h"
#include "app/state.h"
#include "platform/process.h"
#include "tunnel/setup.h"
#include "util/thread_group.h"

namespace dropvane {

// The anywhere link: the status it shows lives in the state (under its generation); the
// threads that bring it up and the connector they start belong to this object. Stopping
// the link, or destroying this object, ends the connector; destroying it also stops and
// joins every thread it started.
class Tunnel final : public AnywhereLink {
public:
    Tunnel(SharedState state, TunnelSetup setup);
    ~Tunnel() override;
    Tunnel(const Tunnel&) = delete;
    Tunnel& operator=(const Tunnel&) = delete;

    // A new generation and a supervisor thread, unless the link is coming up or on.
    void start() override;
    // A new generation, the status off, the connector killed, and the curl runs of older
    // generations (a download, a relay call, a probe) ended; their threads then end.
    void stop() override;
    // A watch of this generation that stops the link at its end, with the status "ended".
    void end_after(std::optional<std::chrono::seconds> lifetime) override;
    // For the program's end: stops the link, and asks every thread to stop without waiting
    // for them, which ends at once the curl runs of every generation. The destructor joins.
    void shut_down();

    // For tests: the running connector's process id, and how many of the threads this
    // object started have not ended yet.
    std::optional<unsigned long> connector_id();
    std::size_t running_threads();

private:
    struct Launch;
    // Runs `work` on a thread of its own, stopped by the program's end or by the end of the
    // generation it serves (`generation_stop`).
    void start_thread(std::stop_token generation_stop, std::function<void(std::stop_token)> work);
    void supervise(std::stop_token stop, std::uint64_t generation, std::uint16_t port);
    void probe(std::stop_token stop, std::uint64_t generation, std::string address,
               std::shared_ptr<Launch> launch);
    bool keep_connector(std::uint64_t generation, platform::Process connector);
    bool end_connector(std::uint64_t generation, Launch& launch);
    void watch_lifetime(std::stop_token stop, std::uint64_t generation, std::int64_t ends_ms,
                        std::chrono::steady_clock::time_point deadline);

    SharedState state_;
    TunnelSetup setup_;
    std::mutex mutex_;  // guards the connector; taken before the state's lock, never after
    std::optional<platform::Process> connector_;
    std::stop_source generation_stop_;  // of the newest generation; guarded by mutex_
    ThreadGroup threads_;  // last: destroyed first, while the rest is still there
};

// The public address of a quick tunnel in one line of the connector's log, if the line has one.
std::optional<std::string> find_quick_address(std::string_view line, std::string_view quick_domain);

}  // namespace dropvane

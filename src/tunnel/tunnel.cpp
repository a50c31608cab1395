#include "tunnel/tunnel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include "tunnel/connector.h"
#include "tunnel/relay.h"
#include "tunnel/tools.h"
#include "util/stop_wait.h"
#include "util/text.h"

namespace dropvane {

using namespace std::chrono_literals;
using State = TunnelStatus::State;

namespace {

constexpr int max_launches = 3;
constexpr auto pause_after_connector_end = 2000ms;
constexpr int max_probes = 40;
constexpr auto pause_after_failed_probe = 1500ms;

// Replaces the link's status if `generation` is still current; answers whether it did.
bool set_tunnel_status(const SharedState& state, std::uint64_t generation, TunnelStatus status) {
    return state->with_lock([&](AppState& s) {
        if (s.tunnel_gen != generation) return false;
        s.tunnel = std::move(status);
        return true;
    });
}

// The connector's log, line by line. Nothing more comes after the end of the stream, a
// failed read, or a line that is not UTF-8.
class LogLines {
public:
    explicit LogLines(platform::PipeReader& pipe) : pipe_(pipe) {}

    std::optional<std::string> next() {
        std::string line;
        while (!ended_) {
            if (start_ < end_) {
                const char* begin = buffer_ + start_;
                if (auto* line_feed = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_))) {
                    line.append(begin, line_feed);
                    start_ = static_cast<std::size_t>(line_feed - buffer_) + 1;
                    if (line.ends_with('\r')) line.pop_back();
                    return checked(std::move(line));
                }
                line.append(begin, end_ - start_);
                start_ = end_ = 0;
            }
            std::error_code ec;
            std::size_t n = pipe_.read_some(buffer_, sizeof buffer_, ec);
            if (ec) break;
            if (n == 0) {
                ended_ = true;
                if (!line.empty()) return checked(std::move(line));  // a last line without a line feed
                break;
            }
            start_ = 0;
            end_ = n;
        }
        ended_ = true;
        return std::nullopt;
    }

private:
    std::optional<std::string> checked(std::string line) {
        if (is_valid_utf8(line)) return line;
        ended_ = true;
        return std::nullopt;
    }

    platform::PipeReader& pipe_;
    char buffer_[8192];
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
};

}  // namespace

struct Tunnel::Launch {
    // Read and written under the state's lock.
    bool over = false;
    bool no_address = false;  // the connector was ended for giving no address in time
};

Tunnel::Tunnel(SharedState state, TunnelSetup setup) : state_(std::move(state)), setup_(std::move(setup)) {}

Tunnel::~Tunnel() {
    stop();
    threads_.stop_and_join();
}

void Tunnel::start() {
    struct Run {
        std::uint64_t generation;
        std::uint16_t port;
    };
    std::optional<Run> run = state_->with_lock([](AppState& s) -> std::optional<Run> {
        if (s.tunnel.state == State::dl || s.tunnel.state == State::starting || s.tunnel.state == State::on) {
            return std::nullopt;
        }
        ++s.tunnel_gen;
        s.tunnel = {State::starting, {}};
        s.tunnel_ends_ms.reset();
        return Run{s.tunnel_gen, s.port};
    });
    if (!run) return;
    std::stop_token generation_stop;
    {
        std::lock_guard lock(mutex_);
        generation_stop_.request_stop();
        generation_stop_ = std::stop_source();
        generation_stop = generation_stop_.get_token();
    }
    try {
        start_thread(generation_stop, [this, run = *run](std::stop_token stop) { supervise(stop, run.generation, run.port); });
    } catch (const std::system_error&) {
        (void)set_tunnel_status(state_, run->generation, TunnelStatus::err("run_fail"));
    }
}

void Tunnel::stop() {
    state_->with_lock([](AppState& s) {
        ++s.tunnel_gen;
        s.tunnel = TunnelStatus::off();
        s.tunnel_ends_ms.reset();
    });
    std::lock_guard lock(mutex_);
    generation_stop_.request_stop();
    connector_.reset();  // killed, and reaped in the background
}

void Tunnel::start_thread(std::stop_token generation_stop, std::function<void(std::stop_token)> work) {
    threads_.start([generation_stop, work = std::move(work)](std::stop_token program_stop) {
        std::stop_source either;
        std::stop_callback on_program_end(program_stop, [&] { either.request_stop(); });
        std::stop_callback on_generation_end(generation_stop, [&] { either.request_stop(); });
        work(either.get_token());
    });
}

void Tunnel::end_after(std::optional<std::chrono::seconds> lifetime) {
    auto deadline = std::chrono::steady_clock::now() + lifetime.value_or(std::chrono::seconds{0});
    std::int64_t ends_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               (std::chrono::system_clock::now() + lifetime.value_or(std::chrono::seconds{0}))
                                   .time_since_epoch())
                               .count();
    std::optional<std::uint64_t> generation = state_->with_lock([&](AppState& s) -> std::optional<std::uint64_t> {
        if (s.tunnel.state == State::off || s.tunnel.state == State::err) return std::nullopt;
        if (!lifetime) {
            s.tunnel_ends_ms.reset();
            return std::nullopt;
        }
        s.tunnel_ends_ms = ends_ms;
        return s.tunnel_gen;
    });
    if (!generation) return;
    try {
        threads_.start([this, generation = *generation, ends_ms, deadline](std::stop_token stop) {
            watch_lifetime(stop, generation, ends_ms, deadline);
        });
    } catch (const std::system_error&) {
        stop();  // a link that cannot be watched must not outlive the time the user gave it
    }
}

// Ends once the link's generation or its end changed; at the end, the link stops. It looks
// at the state twice a second, so that a watch of a stopped link goes soon.
void Tunnel::watch_lifetime(std::stop_token stop, std::uint64_t generation, std::int64_t ends_ms,
                            std::chrono::steady_clock::time_point deadline) {
    // A link that failed keeps its reason; a newer link or end is another watch's.
    auto still_mine = [&](AppState& s) {
        return s.tunnel_gen == generation && s.tunnel_ends_ms == ends_ms && s.tunnel.state != State::err;
    };
    for (;;) {
        if (!state_->with_lock(still_mine)) return;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds{0}) break;
        if (sleep_unless_stopped(std::min(left, std::chrono::milliseconds{500}), stop)) return;
    }
    std::lock_guard lock(mutex_);
    bool ended = state_->with_lock([&](AppState& s) {
        if (!still_mine(s)) return false;
        ++s.tunnel_gen;
        s.tunnel = {State::off, "ended"};
        s.tunnel_ends_ms.reset();
        return true;
    });
    if (ended) connector_.reset();
}

void Tunnel::shut_down() {
    stop();
    threads_.request_stop();
}

std::optional<unsigned long> Tunnel::connector_id() {
    std::lock_guard lock(mutex_);
    if (!connector_) return std::nullopt;
    return connector_->id();
}

std::size_t Tunnel::running_threads() { return threads_.running(); }

// Keeps the connector of a current generation; one of an older generation is killed.
bool Tunnel::keep_connector(std::uint64_t generation, platform::Process connector) {
    std::lock_guard lock(mutex_);
    bool current = state_->with_lock([&](AppState& s) { return s.tunnel_gen == generation; });
    if (current) connector_ = std::move(connector);
    return current;
}

// After the connector's log has ended: the launch is over and its connector is ended,
// unless a newer generation has taken over.
bool Tunnel::end_connector(std::uint64_t generation, Launch& launch) {
    std::lock_guard lock(mutex_);
    bool current = state_->with_lock([&](AppState& s) {
        if (s.tunnel_gen != generation) return false;
        launch.over = true;
        return true;
    });
    if (current && connector_) {
        connector_->terminate();
        connector_.reset();
    }
    return current;
}

void Tunnel::supervise(std::stop_token stop, std::uint64_t generation, std::uint16_t port) {
    std::optional<std::filesystem::path> program = find_connector(setup_);
    if (!program) {
        (void)set_tunnel_status(state_, generation, {State::dl, {}});
        ConnectorOutcome download = download_connector(setup_, stop, [&](std::uint64_t downloaded) {
            (void)set_tunnel_status(state_, generation, {State::dl, {}, downloaded});
        });
        if (stop.stop_requested()) return;  // turned off, or the program ends: nothing to tell
        if (!download.failure.empty()) {
            (void)set_tunnel_status(state_, generation, TunnelStatus::err(download.failure));
            return;
        }
        program = std::move(download.program);
    }
    std::optional<NamedTunnel> named = obtain_named_tunnel(setup_, port, stop);
    std::optional<std::string> tunnel_token;
    if (named) tunnel_token = named->tunnel_token;

    for (int launches = 0; !stop.stop_requested(); ++launches) {
        if (launches >= max_launches) {
            (void)set_tunnel_status(state_, generation, TunnelStatus::err("lost"));
            return;
        }
        if (!set_tunnel_status(state_, generation, {State::starting, {}})) return;

        std::error_code ec;
        platform::Process connector_process = start_connector(*program, tunnel_token, port, ec);
        if (ec) {
            (void)set_tunnel_status(state_, generation, TunnelStatus::err("run_fail"));
            return;
        }
        platform::PipeReader log = connector_process.take_error();
        if (!keep_connector(generation, std::move(connector_process))) return;

        auto launch = std::make_shared<Launch>();
        auto start_probe = [&](std::string address) {
            try {
                start_thread(stop, [this, generation, address = std::move(address), launch](std::stop_token probe_stop) {
                    probe(probe_stop, generation, address, launch);
                });
            } catch (const std::system_error&) {
                // Without a thread this address is not probed; the link stays "starting".
            }
        };
        if (named) start_probe(named->url);
        // A connector that neither gives its address nor ends would leave the link starting for
        // ever: past the bound it is ended, and the link fails.
        std::stop_source address_given;
        std::stop_callback on_link_end(stop, [&] { address_given.request_stop(); });
        try {
            start_thread(address_given.get_token(), [this, generation, launch](std::stop_token watch_stop) {
                if (sleep_unless_stopped(setup_.first_address_bound, watch_stop)) return;
                std::lock_guard lock(mutex_);
                bool current = state_->with_lock([&](AppState& s) {
                    if (s.tunnel_gen != generation || launch->over) return false;
                    launch->no_address = true;
                    return true;
                });
                if (current && connector_) connector_->terminate();
            });
        } catch (const std::system_error&) {
            // Without the watch the link may stay starting; the user can still turn it off.
        }
        if (named) address_given.request_stop();

        // A launch makes one quick tunnel: a later line that looks like an address (a
        // request logged with a phone's text in it) never replaces the first.
        bool address_found = false;
        LogLines lines(log);
        while (auto line = lines.next()) {
            if (named || address_found) continue;
            if (auto address = find_quick_address(*line, setup_.quick_domain)) {
                address_found = true;
                address_given.request_stop();
                start_probe(*address);
            }
        }
        log.close();
        address_given.request_stop();

        bool no_address = state_->with_lock([&](AppState&) { return launch->no_address; });
        if (!end_connector(generation, *launch)) return;
        if (no_address) {
            (void)set_tunnel_status(state_, generation, TunnelStatus::err("lost"));
            return;
        }
        setup_.sleeper->sleep_for(pause_after_connector_end, stop);
    }
}

void Tunnel::probe(std::stop_token stop, std::uint64_t generation, std::string address,
                   std::shared_ptr<Launch> launch) {
    auto still_wanted = [&](AppState& s) { return s.tunnel_gen == generation && !launch->over; };
    for (int probe = 0; probe < max_probes; ++probe) {
        if (stop.stop_requested() || !state_->with_lock(still_wanted)) return;
        if (curl_probe(setup_, address, stop) == "dropvane") break;
        setup_.sleeper->sleep_for(pause_after_failed_probe, stop);
    }
    // Shown after the first answer, and also after the last failure: the address may
    // work for phones even when it never answered here.
    state_->with_lock([&](AppState& s) {
        if (still_wanted(s)) s.tunnel = TunnelStatus::on(address);
    });
}

std::optional<std::string> find_quick_address(std::string_view line, std::string_view quick_domain) {
    static constexpr std::string_view scheme = "https://";
    std::size_t start = line.find(scheme);
    if (start == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(start);
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != '|' && unicode_space_length(rest.substr(end)) == 0) ++end;
    std::string_view address = rest.substr(0, end);
    while (address.ends_with('/')) address.remove_suffix(1);
    if (address.size() < scheme.size()) return std::nullopt;
    // Only "https://" and a host one label under the domain: no user, port, path, query or
    // deeper host, which would let any text that ends in the domain become the link.
    std::string_view host = address.substr(scheme.size());
    std::string suffix = "." + std::string(quick_domain);
    if (!host.ends_with(suffix)) return std::nullopt;
    std::string_view label = host.substr(0, host.size() - suffix.size());
    auto is_label_character = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    };
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' || label == "api" ||
        !std::all_of(label.begin(), label.end(), is_label_character)) {
        return std::nullopt;
    }
    return std::string(address);
}

}  // namespace dropvane

#include "tunnel/tunnel.h"

#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "tunnel/connector.h"
#include "tunnel/relay.h"
#include "tunnel/tools.h"
#include "util/text.h"

namespace dropvane {

using namespace std::chrono_literals;
using State = TunnelStatus::State;

namespace {

constexpr int max_launches = 3;
constexpr auto pause_after_connector_end = 2000ms;
constexpr int max_probes = 40;
constexpr auto pause_after_failed_probe = 1500ms;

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

void start_probe(const SharedState& state, std::uint64_t generation, std::string address, const SharedLaunch& launch,
                 const TunnelSetup& setup) {
    try {
        std::thread(probe_public_address, state, generation, std::move(address), launch, setup).detach();
    } catch (const std::system_error&) {
        // Without a thread this address is not probed; the link stays "starting".
    }
}

}  // namespace

void tunnel_start(const SharedState& state) { tunnel_start(state, default_tunnel_setup()); }

void tunnel_start(const SharedState& state, TunnelSetup setup) {
    struct Run {
        std::uint64_t generation;
        std::uint16_t port;
    };
    std::optional<Run> run = state->with_lock([](AppState& s) -> std::optional<Run> {
        if (s.tunnel.state == State::dl || s.tunnel.state == State::starting || s.tunnel.state == State::on) {
            return std::nullopt;
        }
        ++s.tunnel_gen;
        s.tunnel = {State::starting, {}};
        return Run{s.tunnel_gen, s.port};
    });
    if (!run) return;
    try {
        std::thread(tunnel_supervisor, state, run->generation, run->port, std::move(setup)).detach();
    } catch (const std::system_error&) {
        (void)set_tunnel_status(state, run->generation, TunnelStatus::err("run_fail"));
    }
}

void tunnel_stop(const SharedState& state) {
    state->with_lock([](AppState& s) {
        ++s.tunnel_gen;
        s.tunnel = TunnelStatus::off();
        if (s.connector_child) {
            s.connector_child->kill();  // reaped in the background once released
            s.connector_child.reset();
        }
    });
}

bool set_tunnel_status(const SharedState& state, std::uint64_t generation, TunnelStatus status) {
    return state->with_lock([&](AppState& s) {
        if (s.tunnel_gen != generation) return false;
        s.tunnel = std::move(status);
        return true;
    });
}

void tunnel_supervisor(const SharedState& state, std::uint64_t generation, std::uint16_t port,
                       const TunnelSetup& setup) {
    ConnectorOutcome connector = ensure_connector(state, generation, setup);
    if (!connector.failure.empty()) {
        (void)set_tunnel_status(state, generation, TunnelStatus::err(connector.failure));
        return;
    }
    std::optional<NamedTunnel> named = obtain_named_tunnel(setup, port);
    std::optional<std::string> tunnel_token;
    if (named) tunnel_token = named->tunnel_token;

    for (int launches = 0;; ++launches) {
        if (launches >= max_launches) {
            (void)set_tunnel_status(state, generation, TunnelStatus::err("lost"));
            return;
        }
        if (!set_tunnel_status(state, generation, {State::starting, {}})) return;

        std::error_code ec;
        platform::Process connector_process = start_connector(connector.program, tunnel_token, port, ec);
        if (ec) {
            (void)set_tunnel_status(state, generation, TunnelStatus::err("run_fail"));
            return;
        }
        platform::PipeReader log = connector_process.take_error();
        bool stored = state->with_lock([&](AppState& s) {
            if (s.tunnel_gen != generation) {
                connector_process.kill();
                return false;
            }
            s.connector_child = std::move(connector_process);
            return true;
        });
        if (!stored) return;

        auto launch = std::make_shared<TunnelLaunch>();
        if (named) start_probe(state, generation, named->url, launch, setup);

        LogLines lines(log);
        while (auto line = lines.next()) {
            if (named) continue;
            if (auto address = find_quick_address(*line, setup.quick_domain)) {
                start_probe(state, generation, *address, launch, setup);
            }
        }
        log.close();

        bool current = state->with_lock([&](AppState& s) {
            if (s.tunnel_gen != generation) return false;  // the connector belongs to a newer run
            launch->over = true;
            if (s.connector_child) {
                s.connector_child->terminate();
                s.connector_child.reset();
            }
            return true;
        });
        if (!current) return;
        setup.sleeper->sleep_for(pause_after_connector_end);
    }
}

void probe_public_address(const SharedState& state, std::uint64_t generation, const std::string& address,
                          const SharedLaunch& launch, const TunnelSetup& setup) {
    auto still_wanted = [&](AppState& s) { return s.tunnel_gen == generation && !launch->over; };
    for (int probe = 0; probe < max_probes; ++probe) {
        if (!state->with_lock(still_wanted)) return;
        if (curl_probe(setup, address) == "dropvane") break;
        setup.sleeper->sleep_for(pause_after_failed_probe);
    }
    // Shown after the first answer, and also after the last failure: the address may
    // work for phones even when it never answered here.
    state->with_lock([&](AppState& s) {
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
    std::string suffix = "." + std::string(quick_domain);
    if (!address.ends_with(suffix) || address.substr(scheme.size()).starts_with("api.")) return std::nullopt;
    return std::string(address);
}

}  // namespace dropvane

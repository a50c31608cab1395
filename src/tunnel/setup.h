#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace dropvane {

// The pauses of the anywhere link's threads. Tests give one that returns at once.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Returns early once `stop` is requested.
    virtual void sleep_for(std::chrono::milliseconds duration, std::stop_token stop) = 0;
};

// What the anywhere link takes from outside the application state: the addresses of the
// outside services (settings of the build), where to look for programs, and the clock.
struct TunnelSetup {
    std::string connector_url;     // a pinned release of the connector
    std::string connector_sha256;  // hex; a download with another digest is refused
    std::string relay_base;        // empty when there is no relay service
    std::string doh_url;           // DNS-over-HTTPS resolver of the probes
    std::string quick_domain;      // the domain under which quick tunnels get their address
    std::filesystem::path data_folder;
    std::optional<std::filesystem::path> program_folder;  // holds the program's own executable
    std::string search_path;       // PATH-style list searched for an installed connector
    std::string curl = "curl";     // a path, or a name looked up on the program's PATH
    std::shared_ptr<Sleeper> sleeper;
    // A connector download whose file has not grown for this long is given up, and so is a
    // launch whose connector has not given its address this long after it started: a link
    // that cannot come up says so rather than spinning for ever.
    std::chrono::milliseconds download_stall_bound{20'000};
    std::chrono::milliseconds first_address_bound{60'000};
};

// The build's settings, the data folder and PATH as they are now, and the real clock.
TunnelSetup default_tunnel_setup();

}  // namespace dropvane

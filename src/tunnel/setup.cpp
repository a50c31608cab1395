/*
 * Fills a TunnelSetup from the build's macros and the running environment, with a sleeper that
 * waits in real time.
 */
#include "tunnel/setup.h"

#include "app/settings.h"
#include "platform/env.h"
#include "platform/process.h"
#include "util/stop_wait.h"

namespace dropvane {
namespace {

class RealSleeper : public Sleeper {
public:
    void sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
        // The result is dropped: the loops in Tunnel look at the token themselves after a pause.
        sleep_unless_stopped(duration, stop);
    }
};

}  // namespace

TunnelSetup default_tunnel_setup() {
    TunnelSetup setup;
    setup.connector_url = DROPVANE_CONNECTOR_URL;
    setup.connector_sha256 = DROPVANE_CONNECTOR_SHA256;
    setup.relay_base = DROPVANE_RELAY_BASE;
    setup.doh_url = DROPVANE_DOH_URL;
    setup.quick_domain = DROPVANE_QUICK_TUNNEL_DOMAIN;
    setup.data_folder = data_dir();
    setup.program_folder = platform::executable_dir();
    setup.search_path = platform::program_search_path();
    // RealSleeper holds no state, so one instance serves every setup made here.
    static const auto sleeper = std::make_shared<RealSleeper>();
    setup.sleeper = sleeper;
    return setup;
}

}  // namespace dropvane

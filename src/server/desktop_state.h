#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/received_files.h"
#include "app/state.h"
#include "link/addresses.h"
#include "server/network_check.h"

// The desktop page's state ("The state" in docs/ARCHITECTURE.md): the only code that turns
// the state into the page's JSON.

namespace dropvane {

// What arrived in earlier runs, and whether each file is still where it was stored.
struct PastArrival {
    ReceivedFile arrival;
    bool gone = false;
};
struct History {
    std::vector<PastArrival> arrivals;  // newest first
    bool started_over = false;  // the record was damaged and set aside at the start
};

// What the state shows of the computer beside the state, read from the system outside the
// state's lock.
struct ComputerFacts {
    NetworkView network;
    NetworkCheck check;
    History history;
};

// What a look at the state changes, run under the lock just before the view: a chosen
// address the computer no longer has is forgotten, so are the phones not seen for a while,
// and every upload's and download's speed is sampled.
void refresh_for_view(AppState& s, const NetworkView& network, MonotonicClock::time_point now);

nlohmann::json desktop_state_json(const AppState& s, const ComputerFacts& facts, MonotonicClock::time_point now);

// The state as the page asks for it: the computer's facts read first, then the state
// refreshed and viewed under one lock, QR codes included, so the answer shows one moment.
nlohmann::json read_desktop_state(const SharedState& state, const ReceivedFiles* received);

}  // namespace dropvane

#include "server/clients.h"

namespace dropvane {

std::string client_key(const Request& request) {
    return client_key(request.peer(), header_value(request, "Cf-Connecting-Ip"));
}

std::string client_key(const std::optional<platform::IpAddress>& peer, std::optional<std::string_view> reported) {
    // Only the connector, on this computer, speaks for others; anyone else could name a
    // new client with every request.
    if (peer && peer->is_local_host() && reported) {
        if (auto address = platform::IpAddress::parse(*reported)) return address->to_string();
    }
    return peer ? peer->to_string() : std::string();
}

void touch_client(AppState& state, const std::string& key) {
    prune_clients(state);
    auto now = MonotonicClock::now();
    if (auto it = state.clients.find(key); it != state.clients.end()) {
        it->second = now;
    } else if (state.clients.size() < state.caps.clients) {
        state.clients.emplace(key, now);
    }
}

// Phones seen within the last ten whole seconds stay counted; an instant in the future
// (the clock went backwards) cannot be aged and stays too.
void prune_clients(AppState& state) {
    auto now = MonotonicClock::now();
    std::erase_if(state.clients, [&](const auto& entry) {
        return now >= entry.second &&
               std::chrono::duration_cast<std::chrono::seconds>(now - entry.second) >= client_timeout;
    });
}

}  // namespace dropvane

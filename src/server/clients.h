#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/state.h"
#include "platform/net.h"
#include "server/http.h"

namespace dropvane {

// How a phone is known: its IP address, or for a request that the tunnel connector passes
// on from this computer, the address the tunnel reports for the phone.
std::string client_key(const Request& request);
std::string client_key(const std::optional<platform::IpAddress>& peer, std::optional<std::string_view> reported);

// Marks the phone as seen now. Forgets the phones not seen for a while, and remembers no
// more than the state's cap.
void touch_client(AppState& state, const std::string& key);

// Forgets the phones not seen for a while.
void prune_clients(AppState& state);

}  // namespace dropvane

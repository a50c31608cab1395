#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "server/pages.h"
#include "server/routing.h"

namespace dropvane {

// The endpoints under the link token: the phone page, the list, downloads and uploads.
void handle_phone_request(const SharedState& state, Request& request, Segments segments, const Query& query);

// "&", "<", ">" and the quotation mark as HTML entities; the apostrophe stays.
std::string escape_html(std::string_view text);

// The phone page with the computer's name, escaped, in place of every "__PC__".
std::string render_phone_page(std::string_view computer_name, std::string_view page = embedded_page("phone.html"));

// The share list as the phone page reads it.
nlohmann::json list_json(const AppState& state);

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

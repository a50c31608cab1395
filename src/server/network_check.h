#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

namespace dropvane {

// What the desktop page's checklist shows about the firewall, for the program listening on
// `port`. Read from the system at most every few seconds, so the page's polls cost nothing.
nlohmann::json network_check(std::uint16_t port);

}  // namespace dropvane

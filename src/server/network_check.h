#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

namespace dropvane {

// What the desktop page's checklist shows about the firewall, for the program listening on
// `port`. Read from the system at most every few seconds, so the page's polls cost nothing.
nlohmann::json network_check(std::uint16_t port);

// Asks the system to let phones through its firewall (Windows: the program started again with
// administrator rights, which the user confirms) and waits for the answer; the checklist shows
// the request under way and its outcome. Nothing where the system has no such way.
void allow_through_firewall();

}  // namespace dropvane

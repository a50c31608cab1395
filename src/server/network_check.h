#pragma once

#include <cstdint>
#include <string>

#include "platform/firewall.h"

namespace dropvane {

// What the desktop page's checklist shows about the firewall.
struct NetworkCheck {
    platform::FirewallReport report;
    bool can_allow = false;  // the program can let phones through itself
    std::string allowing;    // the last request to do so: "", "asking", "done", "failed"
};

// The firewall as it stands for the program listening on `port`. Read from the system at
// most every few seconds, so the page's polls cost nothing.
NetworkCheck network_check(std::uint16_t port);

// Asks the system to let phones through its firewall (Windows: the program started again with
// administrator rights, which the user confirms) and waits for the answer; the checklist shows
// the request under way and its outcome. Nothing where the system has no such way.
void allow_through_firewall();

}  // namespace dropvane

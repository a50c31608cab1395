#pragma once

#include <cstdint>
#include <string>

namespace dropvane::platform {

// What the computer's firewall does to connections from phones, as far as it can be read
// without administrator rights.
struct FirewallReport {
    enum class Verdict {
        open,     // off, lets incoming connections in, or a rule lets this program in
        blocked,  // on, and incoming connections to this program are dropped
        unknown,  // no firewall found, or it cannot be read
    };
    Verdict verdict = Verdict::unknown;
    std::string system;  // "windows" or "linux": whose words and remedies apply
    std::string name;    // "Windows Firewall", "ufw", "firewalld"
    // Windows: "Block all incoming connections, including those in the list of allowed apps".
    bool blocks_all = false;
    // The network's kind where the firewall's rules depend on it: Windows' category
    // ("public", "private", "domain"), firewalld's zone.
    std::string zone;
    // The command a user runs to let phones in on `ports`, where the system takes one.
    std::string command;
};

// `first_port`..`last_port`: the ports the program listens on (one, or its range).
FirewallReport read_firewall(std::uint16_t first_port, std::uint16_t last_port);

}  // namespace dropvane::platform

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

// Where the system lets the program open its own way in (Windows Firewall): true when
// allow_this_program_elevated can be offered.
bool can_allow_this_program();

enum class AllowOutcome { allowed, refused, failed };

// Lets phones through to this program's own file with administrator rights, which the
// system asks the user for. The rights go only to a program of the system's own folder,
// never to a file the user (or any program of the user) can write: on Windows the system's
// netsh, with exact arguments, removes the inbound rules that name this program (ones that
// block it, an earlier one) where there are any, then adds one that allows it: TCP on
// `first_port`..`last_port`, from the local subnet only. Waits for each step to end.
AllowOutcome allow_this_program_elevated(std::uint16_t first_port, std::uint16_t last_port);

// The uninstaller's question, asked without rights: 0 when an inbound firewall rule names
// this program's file, 1 when none does, 2 when it cannot be told (or not on this system).
int has_firewall_rule();

}  // namespace dropvane::platform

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

// Starts this program again with administrator rights (the system asks the user) in the
// mode that runs allow_this_program, and waits for it to end.
AllowOutcome allow_this_program_elevated();

// The elevated mode: adds one inbound rule that allows this program's own file (TCP, the
// program's ports, private and public networks) and removes the rules that block it. The
// program is always the running one, whatever the command line says. Returns the mode's
// exit code: 0 done, 1 failed, 2 not on this system.
int allow_this_program(std::uint16_t first_port, std::uint16_t last_port);

// The uninstaller's mode: removes the rule allow_this_program added, where the rights allow.
// Returns the mode's exit code, as allow_this_program does.
int remove_this_programs_rule();

}  // namespace dropvane::platform

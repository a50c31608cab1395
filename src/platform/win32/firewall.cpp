#include "platform/firewall.h"

namespace dropvane::platform {

// Windows Firewall and the network's category are not read yet: the checklist shows its
// advice that holds on every network, without a firewall verdict.
FirewallReport read_firewall(std::uint16_t, std::uint16_t) {
    FirewallReport report;
    report.system = "windows";
    report.name = "Windows Firewall";
    return report;
}

}  // namespace dropvane::platform

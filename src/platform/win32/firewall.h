#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/firewall.h"
#include "platform/win32/netfw.h"

namespace dropvane::platform {

// Windows Firewall for `program` (a full path) on `first_port`..`last_port`, as `policy`
// and `networks` describe it; either may be missing (the system would not give it).
FirewallReport read_windows_firewall(netfw::INetFwPolicy2* policy, netfw::INetworkListManager* networks,
                                     std::wstring_view program, std::uint16_t first_port, std::uint16_t last_port);

// Whether an inbound rule of `policy` names `program`; nothing when its rules cannot be read.
std::optional<bool> has_inbound_rules(netfw::INetFwPolicy2* policy, std::wstring_view program);

// A program started with administrator rights, and its command line's arguments.
struct ElevatedRun {
    std::wstring program;
    std::wstring parameters;
};

// The runs of netsh from `system_folder` that let phones through to `program`: with
// `remove_first`, one that removes every inbound rule naming it (rules that block it, an
// earlier one of ours); then one that adds the rule: allow, inbound, `program` only, TCP on
// the ports, from the local subnet, on private and public networks.
std::vector<ElevatedRun> netsh_runs(std::wstring_view system_folder, std::wstring_view program,
                                    std::uint16_t first_port, std::uint16_t last_port, bool remove_first);

// The name of the rule netsh_runs adds.
inline constexpr wchar_t allow_rule_name[] = L"Dropvane";

}  // namespace dropvane::platform

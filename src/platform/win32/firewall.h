#pragma once

#include <cstdint>
#include <string_view>

#include "platform/firewall.h"
#include "platform/win32/netfw.h"

namespace dropvane::platform {

// Windows Firewall for `program` (a full path) on `first_port`..`last_port`, as `policy`
// and `networks` describe it; either may be missing (the system would not give it).
FirewallReport read_windows_firewall(netfw::INetFwPolicy2* policy, netfw::INetworkListManager* networks,
                                     std::wstring_view program, std::uint16_t first_port, std::uint16_t last_port);

// Removes the inbound rules that block `program` and the allow rules an earlier run added,
// then fills `rule` in and adds it: allow, inbound, TCP, the ports, private and public
// networks. S_OK, or the first failure.
HRESULT allow_program(netfw::INetFwPolicy2* policy, netfw::INetFwRule* rule, std::wstring_view program,
                      std::uint16_t first_port, std::uint16_t last_port);

// Removes the rules allow_program added for `program`. S_OK, or the first failure.
HRESULT remove_allow_rules(netfw::INetFwPolicy2* policy, std::wstring_view program);

// The name of the rule allow_program adds.
inline constexpr wchar_t allow_rule_name[] = L"Dropvane";

}  // namespace dropvane::platform

#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/adapters.h"

namespace dropvane {

// What a phone on the same network can make of an address, judged by its adapter.
enum class AdapterKind {
    wireless,
    wired,
    virtual_adapter,  // a virtual machine's, a container's or a bridge's network inside this computer
    tunnel,           // a VPN: tun/tap, WireGuard, PPP, the CGNAT range mesh VPNs use
    link_local,       // 169.254.0.0/16: no network handed out an address
};

// "wireless", "wired", "virtual", "tunnel", "linklocal": the word the desktop page reads.
const char* kind_word(AdapterKind kind);

AdapterKind classify_adapter(const platform::AdapterRecord& adapter);

// 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
bool is_private_ipv4(const platform::IpAddress& address);

struct LanAddress {
    std::string address;  // dotted decimal
    std::string adapter;  // the adapter's name as the user knows it
    AdapterKind kind = AdapterKind::wired;
    bool is_private = false;
    bool has_gateway = false;
};

// The computer's addresses that a phone could use, loopback left out, in the system's order.
std::vector<LanAddress> lan_addresses(std::span<const platform::AdapterRecord> adapters);

// The address of the same-network link, an index into `addresses`, or nothing:
// - the user's choice while it is among them;
// - else the address that carries traffic to the outside (`route_source`), unless it is on
//   a tunnel or virtual adapter or link-local and a wireless or wired adapter holds a
//   private address with a gateway, which a phone on the network can reach;
// - without a route to the outside (a network without internet), the best address on a
//   wireless or wired adapter: private with a gateway, then private, then any other.
// A route source missing from `addresses` is added to them, of the kind "wired", as the
// system named nothing better.
std::optional<std::size_t> choose_lan_address(std::vector<LanAddress>& addresses,
                                              const std::optional<std::string>& route_source,
                                              const std::optional<std::string>& user_choice);

// What the computer's network looks like now: its addresses and the one that carries
// traffic to the outside.
struct NetworkView {
    std::vector<LanAddress> addresses;
    std::optional<std::string> route_source;
};

// The route is asked at every call; the adapters are read again when it changed, else at
// most every ten seconds, so the desktop page's polls cost next to nothing.
NetworkView look_at_network();

}  // namespace dropvane

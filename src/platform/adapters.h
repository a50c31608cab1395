#pragma once

#include <string>
#include <vector>

#include "platform/net.h"

namespace dropvane::platform {

// What carries an adapter's frames, as the system reports it.
enum class LinkLayer { ethernet, wireless, ppp, tunnel, loopback, other };

// One IPv4 address of one network adapter, with the facts the system gives about the
// adapter. Judging what kind of adapter it is belongs to the caller.
struct AdapterRecord {
    IpAddress address;
    std::string name;         // as the user knows it: "Wi-Fi", "vEthernet (WSL)", "wlp2s0"
    std::string description;  // the device's own words on Windows, the driver's name on Linux
    LinkLayer layer = LinkLayer::other;
    bool hardware = false;     // a physical device is behind it
    bool has_gateway = false;  // a default route leaves through it
};

// Every IPv4 address of every adapter that is up, in the system's order; empty when the
// system cannot say.
std::vector<AdapterRecord> list_ipv4_adapters();

}  // namespace dropvane::platform

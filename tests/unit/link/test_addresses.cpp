/*
 * Checks how network adapters are sorted into kinds and which of their addresses a link should
 * use. Handmade AdapterRecord values go through classify_adapter and lan_addresses, so the results
 * do not depend on the machine's own network. The choice is tested apart from that: its table
 * builds LanAddress values with the kind already set and hands them to choose_lan_address with a
 * default-route source and a user's choice. A failure in one half therefore does not spread to the
 * other.
 */
#include "link/addresses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dropvane {
namespace {

using platform::AdapterRecord;
using platform::LinkLayer;

// The address must be a well-formed literal, because the parse result is dereferenced at once.
// Rows for adapters without a gateway leave out the last argument.
AdapterRecord adapter(const char* address, const char* name, const char* description, LinkLayer layer, bool hardware,
                      bool gateway = false) {
    AdapterRecord record;
    record.address = *platform::IpAddress::parse(address);
    record.name = name;
    record.description = description;
    record.layer = layer;
    record.hardware = hardware;
    record.has_gateway = gateway;
    return record;
}

struct KindCase {
    AdapterRecord record;
    AdapterKind kind;
};

// As GetAdaptersAddresses names them: FriendlyName, Description, IfType; and whether the
// interface row says a device is behind it.
TEST(AdapterKinds, WindowsAdapters) {
    using enum LinkLayer;
    // No single field settles the kind. The VirtualBox, VMware and TAP rows count as hardware and
    // still are not wired, while the Wi-Fi Direct row is not hardware and still is wireless.
    // "Ethernet 2" and "Ethernet 3" have the same layer and flags, so the telling clue is the
    // description. A VPN wins over the word "Virtual": the Fortinet description holds both and
    // must give tunnel. A 169.254 address gives link_local even on a real network card.
    const std::vector<KindCase> cases = {
        {adapter("192.168.1.20", "Wi-Fi", "Intel(R) Wi-Fi 6 AX201 160MHz", wireless, true), AdapterKind::wireless},
        {adapter("192.168.1.21", "Ethernet", "Realtek PCIe GbE Family Controller", ethernet, true), AdapterKind::wired},
        {adapter("192.168.8.100", "Ethernet 3", "Remote NDIS based Internet Sharing Device", ethernet, true),
         AdapterKind::wired},
        {adapter("172.29.96.1", "vEthernet (WSL)", "Hyper-V Virtual Ethernet Adapter", ethernet, false),
         AdapterKind::virtual_adapter},
        {adapter("172.17.0.1", "vEthernet (Default Switch)", "Hyper-V Virtual Ethernet Adapter #2", ethernet, false),
         AdapterKind::virtual_adapter},
        {adapter("10.0.75.1", "vEthernet (DockerNAT)", "Hyper-V Virtual Ethernet Adapter #3", ethernet, false),
         AdapterKind::virtual_adapter},
        {adapter("192.168.56.1", "Ethernet 2", "VirtualBox Host-Only Ethernet Adapter", ethernet, true),
         AdapterKind::virtual_adapter},
        {adapter("192.168.80.1", "VMware Network Adapter VMnet8", "VMware Virtual Ethernet Adapter for VMnet8",
                 ethernet, true),
         AdapterKind::virtual_adapter},
        {adapter("10.8.0.6", "Local Area Connection", "TAP-Windows Adapter V9", ethernet, true, true),
         AdapterKind::tunnel},
        {adapter("10.6.0.2", "wg0", "WireGuard Tunnel", other, false, true), AdapterKind::tunnel},
        {adapter("100.101.102.103", "Tailscale", "Tailscale Tunnel", other, false), AdapterKind::tunnel},
        {adapter("10.10.4.7", "Ethernet 4",
                 "Cisco AnyConnect Secure Mobility Client Virtual Miniport Adapter for Windows x64", ethernet, false,
                 true),
         AdapterKind::tunnel},
        {adapter("10.212.134.200", "Ethernet 5", "Fortinet SSL VPN Virtual Ethernet Adapter", ethernet, false),
         AdapterKind::tunnel},
        {adapter("10.64.0.9", "Dial-up", "WAN Miniport (PPP)", ppp, false), AdapterKind::tunnel},
        {adapter("192.168.137.1", "Local Area Connection* 10", "Microsoft Wi-Fi Direct Virtual Adapter #2", wireless,
                 false),
         AdapterKind::wireless},
        {adapter("169.254.12.34", "Ethernet", "Intel(R) Ethernet Connection (7) I219-V", ethernet, true),
         AdapterKind::link_local},
    };
    for (const KindCase& c : cases) {
        EXPECT_EQ(classify_adapter(c.record), c.kind) << c.record.name << " / " << c.record.description;
    }
}

// As Linux gives them: the interface name, the driver `ethtool -i` names, the link layer from
// /sys/class/net/<name>/type and wireless/, and whether device/ exists.
TEST(AdapterKinds, LinuxInterfaces) {
    using enum LinkLayer;
    const std::vector<KindCase> cases = {
        {adapter("192.168.1.20", "wlp2s0", "iwlwifi", wireless, true, true), AdapterKind::wireless},
        {adapter("192.168.1.21", "enp3s0", "r8169", ethernet, true, true), AdapterKind::wired},
        {adapter("172.26.1.5", "eth0", "hv_netvsc", ethernet, true, true), AdapterKind::wired},  // inside WSL
        {adapter("10.77.0.2", "eth0", "veth", ethernet, false, true), AdapterKind::wired},       // a container's
        {adapter("172.17.0.1", "docker0", "bridge", ethernet, false), AdapterKind::virtual_adapter},
        {adapter("172.18.0.1", "br-3f2a9c1d", "bridge", ethernet, false), AdapterKind::virtual_adapter},
        {adapter("192.168.122.1", "virbr0", "bridge", ethernet, false), AdapterKind::virtual_adapter},
        {adapter("192.168.56.1", "vboxnet0", "vboxnetadp", ethernet, false), AdapterKind::virtual_adapter},
        {adapter("172.16.5.1", "vmnet1", "vmnet", ethernet, false), AdapterKind::virtual_adapter},
        {adapter("10.1.1.1", "dummy0", "dummy", ethernet, false), AdapterKind::virtual_adapter},
        {adapter("10.8.0.2", "tun0", "tun", tunnel, false, true), AdapterKind::tunnel},
        {adapter("10.9.0.2", "tap0", "tun", ethernet, false), AdapterKind::tunnel},
        {adapter("10.6.0.2", "wg0", "wireguard", tunnel, false, true), AdapterKind::tunnel},
        {adapter("100.88.1.2", "tailscale0", "tun", tunnel, false), AdapterKind::tunnel},
        {adapter("10.64.64.64", "ppp0", "", ppp, false, true), AdapterKind::tunnel},
        {adapter("169.254.7.7", "enp3s0", "r8169", ethernet, true), AdapterKind::link_local},
        {adapter("100.127.255.254", "enp3s0", "r8169", ethernet, true), AdapterKind::tunnel},
        {adapter("100.128.0.1", "enp3s0", "r8169", ethernet, true), AdapterKind::wired},
    };
    for (const KindCase& c : cases) {
        EXPECT_EQ(classify_adapter(c.record), c.kind) << c.record.name << " / " << c.record.description;
    }
}

TEST(AdapterKinds, PrivateRanges) {
    for (const char* text : {"10.0.0.1", "172.16.0.1", "172.31.255.254", "192.168.0.1"}) {
        EXPECT_TRUE(is_private_ipv4(*platform::IpAddress::parse(text))) << text;
    }
    for (const char* text : {"172.15.0.1", "172.32.0.1", "192.169.0.1", "100.64.0.1", "8.8.8.8", "169.254.1.1"}) {
        EXPECT_FALSE(is_private_ipv4(*platform::IpAddress::parse(text))) << text;
    }
}

TEST(LanAddresses, LeavesOutLoopbackAndRepeats) {
    std::vector<AdapterRecord> records = {
        adapter("127.0.0.1", "lo", "", LinkLayer::loopback, false),
        adapter("192.168.1.20", "wlp2s0", "iwlwifi", LinkLayer::wireless, true, true),
        adapter("192.168.1.20", "wlp2s0", "iwlwifi", LinkLayer::wireless, true, true),
        adapter("172.17.0.1", "docker0", "bridge", LinkLayer::ethernet, false),
    };
    std::vector<LanAddress> addresses = lan_addresses(records);
    // Four records go in: loopback is dropped and the two equal Wi-Fi records become one, which
    // leaves Wi-Fi and docker0 in their original order.
    ASSERT_EQ(addresses.size(), 2u);
    EXPECT_EQ(addresses[0].address, "192.168.1.20");
    EXPECT_EQ(addresses[0].adapter, "wlp2s0");
    EXPECT_TRUE(addresses[0].is_private);
    EXPECT_TRUE(addresses[0].has_gateway);
    // The virtual adapter is labelled but not removed, because the user may still choose its
    // address.
    EXPECT_EQ(addresses[1].kind, AdapterKind::virtual_adapter);
}

// The private flag is worked out from the address, so a row cannot contradict itself. The kind is
// given by hand and may be any, whatever classify_adapter would say of the address.
LanAddress lan(const char* address, AdapterKind kind, bool gateway = false, const char* adapter_name = "x") {
    return LanAddress{address, adapter_name, kind, is_private_ipv4(*platform::IpAddress::parse(address)), gateway};
}

// An empty route_source means there is no default route, and an empty user_choice means the user
// picked nothing. An empty chosen means that no address may be offered. The name is printed when
// the row fails.
struct ChoiceCase {
    const char* name;
    std::vector<LanAddress> addresses;
    std::optional<std::string> route_source;
    std::optional<std::string> user_choice;
    std::optional<std::string> chosen;
};

// A user's choice that is still in the list wins over everything. Next comes the address of the
// default route, which stays if it is on a wired or wireless adapter. On a tunnel, virtual or
// link-local adapter it gives way, but only to a network address that is private and has a
// gateway.
TEST(LanChoice, Table) {
    using enum AdapterKind;
    const LanAddress wifi = lan("192.168.1.20", wireless, true, "Wi-Fi");
    const LanAddress ethernet = lan("192.168.1.21", wired, true, "Ethernet");
    // The VPN address is private and has a gateway, just like the Wi-Fi one, so only its kind can
    // make it lose.
    const LanAddress vpn = lan("10.8.0.6", tunnel, true, "TAP");
    const LanAddress mesh = lan("100.101.102.103", tunnel, false, "Tailscale");
    const LanAddress wsl = lan("172.29.96.1", virtual_adapter, false, "vEthernet (WSL)");
    const LanAddress apipa = lan("169.254.3.4", link_local, false, "Ethernet 2");
    const std::vector<ChoiceCase> cases = {
        {"the route's address on Wi-Fi stays", {wsl, wifi}, "192.168.1.20", {}, "192.168.1.20"},
        {"the route's address on a cable stays, even with Wi-Fi", {wifi, ethernet}, "192.168.1.21", {}, "192.168.1.21"},
        {"a VPN holding the default route gives way to Wi-Fi", {vpn, wifi}, "10.8.0.6", {}, "192.168.1.20"},
        {"a mesh VPN's CGNAT address gives way", {mesh, ethernet}, "100.101.102.103", {}, "192.168.1.21"},
        {"a virtual adapter gives way", {wsl, wifi}, "172.29.96.1", {}, "192.168.1.20"},
        {"a link-local address gives way", {apipa, ethernet}, "169.254.3.4", {}, "192.168.1.21"},
        {"a VPN stays when no network adapter has a gateway",
         {vpn, lan("192.168.1.20", wireless)},
         "10.8.0.6",
         {},
         "10.8.0.6"},
        {"a VPN stays when the network's address is public",
         {vpn, lan("203.0.113.5", wired, true)},
         "10.8.0.6",
         {},
         "10.8.0.6"},
        {"no default route: the private address with a gateway",
         {wsl, lan("10.0.0.9", wired), lan("192.168.1.20", wireless, true)},
         {},
         {},
         "192.168.1.20"},
        {"no default route: a private address without a gateway (a direct cable)",
         {wsl, lan("10.77.0.2", wired)},
         {},
         {},
         "10.77.0.2"},
        {"no default route: private before public",
         {lan("203.0.113.5", wired), lan("10.77.0.2", wired)},
         {},
         {},
         "10.77.0.2"},
        {"no default route: link-local as the last resort", {wsl, apipa}, {}, {}, "169.254.3.4"},
        {"no default route and only virtual adapters and tunnels", {wsl, vpn}, {}, {}, {}},
        {"no address at all", {}, {}, {}, {}},
        {"the user's choice holds", {vpn, wifi, wsl}, "10.8.0.6", "172.29.96.1", "172.29.96.1"},
        {"the user's choice holds without a route", {wsl, wifi}, {}, "172.29.96.1", "172.29.96.1"},
        {"a choice the computer no longer has falls back", {vpn, wifi}, "10.8.0.6", "172.29.96.1", "192.168.1.20"},
        {"a route source the system did not list still gives the link", {wsl}, "192.168.1.50", {}, "192.168.1.50"},
    };
    for (const ChoiceCase& c : cases) {
        std::vector<LanAddress> addresses = c.addresses;
        std::optional<std::size_t> chosen = choose_lan_address(addresses, c.route_source, c.user_choice);
        std::optional<std::string> got;
        // The result is an index into the list as it is after the call, so it must be looked up in
        // the copy and not in c.addresses. With at(), an index out of range throws instead of
        // reading past the end.
        if (chosen) got = addresses.at(*chosen).address;
        EXPECT_EQ(got, c.chosen) << c.name;
    }
}

}  // namespace
}  // namespace dropvane

/*
 * Judges which of the computer's addresses a phone can reach and picks the one for the
 * same-network link. Adapter records pass through lan_addresses, which filters them and has
 * classify_adapter derive a kind from address range, link layer, name and description.
 * choose_lan_address then weighs those kinds against the user's choice and the route to the
 * outside. look_at_network supplies the addresses and the route, keeping the adapter list in
 * statics that its callers share under a mutex.
 */
#include "link/addresses.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "link/links.h"
#include "util/text.h"

namespace dropvane {
namespace {

using platform::LinkLayer;

// Words in an adapter's name or description that only VPN clients use. Some of these
// adapters also call themselves "virtual", so they are looked for first.
constexpr std::array tunnel_words = {
    "vpn",        "tap-windows", "tap-win32",     "wintun", "wireguard", "openvpn",      "tailscale", "zerotier",
    "anyconnect", "fortinet",    "globalprotect", "pangp",  "juniper",   "pulse secure", "nordlynx",  "openconnect",
};

// Words of virtual-machine, container and bridge adapters.
constexpr std::array virtual_words = {
    "virtual", "hyper-v", "vethernet", "virtualbox", "vbox", "vmware",    "vmnet", "docker",
    "wsl",     "virbr",   "bridge",    "kvm",        "qemu", "parallels", "npcap",
};

// Linux drivers, by name, that make each kind of interface.
constexpr std::array tunnel_drivers = {"tun", "wireguard", "ppp", "ipip", "gre", "sit", "vti"};
constexpr std::array virtual_drivers = {"bridge", "vboxnetadp", "vmnet", "dummy", "openvswitch", "vxlan", "macvtap"};

// Finds a word anywhere in the text. The comparison is exact and the lists are in lower case, so
// the caller must lower-case the text first.
template <std::size_t N>
bool mentions(const std::string& text, const std::array<const char*, N>& words) {
    return std::any_of(words.begin(), words.end(),
                       [&](const char* word) { return text.find(word) != std::string::npos; });
}

// The whole text has to match: short driver names such as "sit" or "tun" would also turn up inside
// unrelated words.
template <std::size_t N>
bool is_one_of(const std::string& text, const std::array<const char*, N>& words) {
    return std::any_of(words.begin(), words.end(), [&](const char* word) { return text == word; });
}

bool in_range(const platform::IpAddress& address, std::uint8_t first, std::uint8_t second_from,
              std::uint8_t second_to) {
    return address.bytes[0] == first && address.bytes[1] >= second_from && address.bytes[1] <= second_to;
}

}  // namespace

const char* kind_word(AdapterKind kind) {
    switch (kind) {
    case AdapterKind::wireless: return "wireless";
    case AdapterKind::wired: return "wired";
    case AdapterKind::virtual_adapter: return "virtual";
    case AdapterKind::tunnel: return "tunnel";
    case AdapterKind::link_local: return "linklocal";
    }
    return "wired";
}

bool is_private_ipv4(const platform::IpAddress& address) {
    return address.bytes[0] == 10 || in_range(address, 172, 16, 31) || in_range(address, 192, 168, 168);
}

AdapterKind classify_adapter(const platform::AdapterRecord& adapter) {
    // The address range decides before any name or layer: a 169.254 address is link-local even on
    // a Wi-Fi adapter.
    if (in_range(adapter.address, 169, 254, 254)) return AdapterKind::link_local;
    if (in_range(adapter.address, 100, 64, 127)) return AdapterKind::tunnel;
    if (adapter.layer == LinkLayer::ppp || adapter.layer == LinkLayer::tunnel) return AdapterKind::tunnel;

    std::string driver = ascii_lower(adapter.description);
    std::string words = ascii_lower(adapter.name) + " " + driver;
    if (is_one_of(driver, tunnel_drivers) || mentions(words, tunnel_words)) return AdapterKind::tunnel;
    // Windows' mobile hotspot: the phones that join it reach the computer on this adapter.
    if (words.find("wi-fi direct") != std::string::npos) return AdapterKind::wireless;
    // Has to follow the Wi-Fi Direct test, because Windows puts "Virtual" in that adapter's
    // description too and the hotspot would end up here.
    if (is_one_of(driver, virtual_drivers) || mentions(words, virtual_words)) return AdapterKind::virtual_adapter;
    if (adapter.layer == LinkLayer::wireless) return AdapterKind::wireless;
    // A veth end that carries an address is its namespace's cable (a container's eth0); the
    // host's ends of container links sit in a bridge without one.
    if (adapter.layer == LinkLayer::ethernet && (adapter.hardware || driver == "veth")) return AdapterKind::wired;
    // Whatever is left, such as an Ethernet interface without hardware behind it, counts as
    // virtual, which keeps it out of the ranking in choose_lan_address.
    return AdapterKind::virtual_adapter;
}

std::vector<LanAddress> lan_addresses(std::span<const platform::AdapterRecord> adapters) {
    std::vector<LanAddress> addresses;
    for (const platform::AdapterRecord& adapter : adapters) {
        // IPv6 has to go here, since the range tests further on read the leading bytes as IPv4.
        if (adapter.address.v6 || adapter.address.is_loopback() || adapter.layer == LinkLayer::loopback) continue;
        std::string text = adapter.address.to_string();
        bool seen =
            std::any_of(addresses.begin(), addresses.end(), [&](const LanAddress& a) { return a.address == text; });
        // An address listed twice keeps the adapter that came first.
        if (seen) continue;
        addresses.push_back(LanAddress{std::move(text), adapter.name, classify_adapter(adapter),
                                       is_private_ipv4(adapter.address), adapter.has_gateway});
    }
    return addresses;
}

std::optional<std::size_t> choose_lan_address(std::vector<LanAddress>& addresses,
                                              const std::optional<std::string>& route_source,
                                              const std::optional<std::string>& user_choice) {
    auto index_of = [&](const std::string& address) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            if (addresses[i].address == address) return i;
        }
        return std::nullopt;
    };
    // A choice that is no longer among the addresses is passed over, and the automatic selection
    // below takes its place.
    if (user_choice) {
        if (auto chosen = index_of(*user_choice)) return chosen;
    }

    auto on_the_network = [](const LanAddress& a) {
        return a.kind == AdapterKind::wireless || a.kind == AdapterKind::wired;
    };
    // Lower is better; none for an address no phone on the network reaches by itself.
    auto rank = [&](const LanAddress& a) -> std::optional<int> {
        // Link-local comes last but still counts, so two devices without a DHCP server can meet.
        // Tunnel and virtual adapters get no rank at all.
        if (a.kind == AdapterKind::link_local) return 3;
        if (!on_the_network(a)) return std::nullopt;
        if (a.is_private) return a.has_gateway ? 0 : 1;
        return 2;
    };
    auto best = [&]() -> std::optional<std::size_t> {
        std::optional<std::size_t> found;
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            auto r = rank(addresses[i]);
            // The strict comparison keeps the earlier of two equals: ranks 1, 0, 0 give index 1.
            // Only ranked addresses get into found, so its rank can be dereferenced.
            if (r && (!found || *r < *rank(addresses[*found]))) found = i;
        }
        return found;
    };

    if (!route_source) return best();
    std::optional<std::size_t> source = index_of(*route_source);
    // The new entry goes at the end, so indexes taken earlier stay valid. Text that does not parse
    // is marked as not private.
    if (!source) {
        auto parsed = platform::IpAddress::parse(*route_source);
        addresses.push_back(
            LanAddress{*route_source, "", AdapterKind::wired, parsed && is_private_ipv4(*parsed), true});
        return addresses.size() - 1;
    }
    if (on_the_network(addresses[*source])) return source;
    auto better = best();
    if (better && rank(addresses[*better]) == 0) return better;
    return source;
}

NetworkView look_at_network() {
    static std::mutex mutex;
    static std::chrono::steady_clock::time_point read_at;
    static std::optional<std::string> read_with_route;
    static std::vector<LanAddress> adapters;
    NetworkView view;
    // Asked before the lock is taken, so callers do not queue behind each other's route lookup.
    view.route_source = detect_lan_ip();
    std::lock_guard lock(mutex);
    // A read_at still at the clock's epoch means that nothing has been read yet, so the first call
    // gets past the test below.
    auto now = std::chrono::steady_clock::now();
    // A network that comes or goes mostly moves the route as well; the rest shows within
    // the re-read time.
    if (read_at == std::chrono::steady_clock::time_point{} || view.route_source != read_with_route ||
        now - read_at >= std::chrono::seconds(10)) {
        adapters = lan_addresses(platform::list_ipv4_adapters());
        read_at = now;
        read_with_route = view.route_source;
    }
    // Each caller gets its own copy, which choose_lan_address may extend without touching the
    // shared list.
    view.addresses = adapters;
    return view;
}

}  // namespace dropvane

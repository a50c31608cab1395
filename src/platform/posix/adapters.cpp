/*
 * Builds one record for each IPv4 address on an interface that is up. getifaddrs supplies the
 * addresses and flags, sysfs the link layer and whether a device backs the interface, an ioctl the
 * driver's name, and the kernel's route table the gateway. A failing getifaddrs gives an empty
 * list; a failure in the other sources leaves that field empty, false or at a fallback.
 */
#include "platform/adapters.h"

#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/net_common.h"

namespace dropvane::platform {
namespace {

namespace fs = std::filesystem;

// The interfaces a default route (destination 0, gateway flag) leaves through.
std::set<std::string> interfaces_with_gateway() {
    std::set<std::string> names;
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line);  // the column names
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway;
        unsigned flags = 0;
        // Flags are printed in hex: "0003" reads as 3, and 3 & 2 is set, so that route has a
        // gateway. A line short of these fields is skipped.
        if (!(fields >> name >> destination >> gateway >> std::hex >> flags)) continue;
        if (destination == "00000000" && (flags & 0x2) != 0) names.insert(name);  // RTF_GATEWAY
    }
    return names;
}

// The driver that made the interface ("iwlwifi", "e1000e", "veth", "bridge", "tun"):
// the same answer `ethtool -i` gives, which needs no rights.
std::string driver_name(int socket, const std::string& name) {
    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    ifreq request{};
    // The request starts zeroed and the last byte is never written, so the name stays terminated
    // even when cut.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    request.ifr_data = reinterpret_cast<char*>(&info);
    if (::ioctl(socket, SIOCETHTOOL, &request) != 0) return {};
    return std::string(info.driver, strnlen(info.driver, sizeof info.driver));
}

LinkLayer link_layer(const fs::path& sys) {
    std::error_code ec;
    // Checked before the type number, because a Wi-Fi interface reports ARPHRD_ETHER as well and
    // would pass for wired.
    if (fs::exists(sys / "wireless", ec) || fs::exists(sys / "phy80211", ec)) return LinkLayer::wireless;
    std::ifstream type_file(sys / "type");
    unsigned type = 0;
    if (!(type_file >> type)) return LinkLayer::other;
    switch (type) {
    case ARPHRD_ETHER: return LinkLayer::ethernet;
    case ARPHRD_PPP: return LinkLayer::ppp;
    case ARPHRD_LOOPBACK: return LinkLayer::loopback;
    // tun and WireGuard carry bare IP packets; the others are IP-in-IP tunnels.
    case ARPHRD_NONE:
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE: return LinkLayer::tunnel;
    default: return LinkLayer::other;
    }
}

}  // namespace

std::vector<AdapterRecord> list_ipv4_adapters() {
    std::vector<AdapterRecord> records;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return records;
    SocketHandle socket = open_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    std::set<std::string> gateways = interfaces_with_gateway();
    // An interface holding two IPv4 addresses appears twice in this list and so yields two records
    // with the same name.
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_UP) == 0) continue;
        AdapterRecord record;
        std::memcpy(record.address.bytes.data(), &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, 4);
        record.name = entry->ifa_name;
        fs::path sys = fs::path("/sys/class/net") / record.name;
        record.layer = (entry->ifa_flags & IFF_LOOPBACK) ? LinkLayer::loopback : link_layer(sys);
        std::error_code ec;
        record.hardware = fs::exists(sys / "device", ec);
        if (socket) record.description = driver_name(socket.get(), record.name);
        record.has_gateway = gateways.contains(record.name);
        records.push_back(std::move(record));
    }
    ::freeifaddrs(list);
    return records;
}

}  // namespace dropvane::platform

/*
 * Lists the IPv4 addresses of the network adapters that are up, one record for each address, so an
 * adapter with two addresses gives two records with the same name, layer and flags.
 * GetAdaptersAddresses fills one buffer with linked lists whose pointers lead back into that
 * buffer, so it has to outlive the walk. If the list cannot be had, the result is an empty vector,
 * not an error.
 */
#include "platform/adapters.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// The IP helper's headers need the socket headers first.
#include <iphlpapi.h>
#include <netioapi.h>

#include <cstring>
#include <memory>

#include "platform/win32/wide.h"

namespace dropvane::platform {
namespace {

LinkLayer link_layer(IFTYPE type) {
    switch (type) {
    case IF_TYPE_ETHERNET_CSMACD: return LinkLayer::ethernet;
    case IF_TYPE_IEEE80211: return LinkLayer::wireless;
    case IF_TYPE_PPP: return LinkLayer::ppp;
    case IF_TYPE_TUNNEL: return LinkLayer::tunnel;
    case IF_TYPE_SOFTWARE_LOOPBACK: return LinkLayer::loopback;
    default: return LinkLayer::other;
    }
}

bool is_hardware(const NET_LUID& luid) {
    // The LUID alone is enough for GetIfEntry2 to find the row; a failed lookup counts as not
    // hardware.
    MIB_IF_ROW2 row{};
    row.InterfaceLuid = luid;
    return ::GetIfEntry2(&row) == NO_ERROR && row.InterfaceAndOperStatusFlags.HardwareInterface;
}

}  // namespace

std::vector<AdapterRecord> list_ipv4_adapters() {
    std::vector<AdapterRecord> records;
    constexpr ULONG flags =
        GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::unique_ptr<char[]> buffer;
    // Starting with the overflow code lets the loop make its first attempt. After that only a
    // buffer that was too small leads to another, with `size` now set by the call to what it
    // needs.
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The list can grow between the call that sizes it and the one that fills it.
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer = std::make_unique<char[]>(size);
        result = ::GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()),
                                        &size);
    }
    if (result != NO_ERROR) return records;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()); adapter; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp) continue;
        bool gateway = false;
        for (auto* entry = adapter->FirstGatewayAddress; entry; entry = entry->Next) {
            gateway = gateway || entry->Address.lpSockaddr->sa_family == AF_INET;
        }
        bool hardware = is_hardware(adapter->Luid);
        for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (address->sa_family != AF_INET) continue;
            AdapterRecord record;
            std::memcpy(record.address.bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
            record.name = win32::narrow(adapter->FriendlyName ? adapter->FriendlyName : L"");
            record.description = win32::narrow(adapter->Description ? adapter->Description : L"");
            record.layer = link_layer(adapter->IfType);
            record.hardware = hardware;
            record.has_gateway = gateway;
            records.push_back(std::move(record));
        }
    }
    return records;
}

}  // namespace dropvane::platform

// The socket code that is the same on every system, written on the system's socket calls
// (net_common.h).
#include "platform/net_common.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace dropvane::platform {
namespace {

// Turns the system's socket addresses into IpAddress values and back to text, and holds the
// buffered copy from a socket to a file. The peer, local and route lookups each have the system
// fill a sockaddr_storage, which this helper converts by its family; a family other than IPv4 or
// IPv6 gives nothing. Address bytes stay in network order throughout, so bytes[0] is the first
// number of a dotted IPv4 address.
std::optional<IpAddress> ip_address_of(const sockaddr_storage& storage) {
    IpAddress address;
    if (storage.ss_family == AF_INET) {
        std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in&>(storage).sin_addr, 4);
        return address;
    }
    if (storage.ss_family == AF_INET6) {
        address.v6 = true;
        std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in6&>(storage).sin6_addr, 16);
        return address;
    }
    return std::nullopt;
}

}  // namespace

bool IpAddress::is_loopback() const {
    if (!v6) return bytes[0] == 127;
    static constexpr std::array<std::uint8_t, 16> loopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return bytes == loopback6;
}

bool IpAddress::is_local_host() const {
    if (v6) return is_loopback();
    return bytes[0] == 127 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    if (text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    // inet_pton needs a terminating zero, which a string_view does not promise.
    std::string terminated(text);
    IpAddress address;
    if (::inet_pton(AF_INET, terminated.c_str(), address.bytes.data()) == 1) return address;
    // The IPv6 try reuses the same array; success writes all 16 bytes, so nothing of the IPv4 try
    // remains.
    address.v6 = true;
    if (::inet_pton(AF_INET6, terminated.c_str(), address.bytes.data()) == 1) return address;
    return std::nullopt;
}

std::string IpAddress::to_string() const {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
    return text;
}

std::optional<IpAddress> peer_address_of(SocketHandle::Native socket) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return std::nullopt;
    return ip_address_of(storage);
}

std::optional<IpAddress> Socket::local_address() const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(handle_.get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) return std::nullopt;
    return ip_address_of(storage);
}

Socket::Received Socket::receive_to_file_buffered(File& file, std::uint64_t offset, std::size_t count, Timeout timeout,
                                                  Received done, std::atomic<std::uint64_t>* progress) {
    constexpr std::size_t piece_size = 256 * 1024;
    auto buffer = std::make_unique_for_overwrite<char[]>(std::min(piece_size, count - done.stored));
    while (done.stored < count) {
        // Capped at what remains, so bytes after `count` stay in the socket for the next reader.
        std::size_t n = read_some(buffer.get(), std::min(piece_size, count - done.stored), timeout, done.receive_error);
        if (done.receive_error || n == 0) break;
        file.write_at(offset + done.stored, buffer.get(), n, done.store_error);
        if (done.store_error) break;
        // Counted only once written; a piece whose write fails has left the socket but is not in
        // `stored`.
        done.stored += n;
        if (progress) *progress += n;
    }
    return done;
}

// Asks the system, so a listener opened with port 0 reports the port it was given; 0 on failure.
std::uint16_t Listener::port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(handle_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

std::optional<IpAddress> route_source_ipv4(const char* public_address) {
    SocketHandle socket = open_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (!socket) return std::nullopt;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(80);
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    // The order matters: binding to the wildcard address leaves the source open, connect makes the
    // system choose it by route, and only then does getsockname return it.
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        ::inet_pton(AF_INET, public_address, &remote.sin_addr) != 1 ||
        ::connect(socket.get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return std::nullopt;
    }
    return ip_address_of(local);
}

}  // namespace dropvane::platform

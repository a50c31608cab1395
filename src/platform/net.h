#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace dropvane::platform {

struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first four

    bool is_loopback() const;
    // 127.0.0.1 or ::1: the computer's own programs (its web view, the tunnel connector).
    bool is_local_host() const;
    std::string to_string() const;

    // An IPv4 address in dotted decimal or an IPv6 address in its text forms; nothing else.
    static std::optional<IpAddress> parse(std::string_view text);
};

struct ConstBuffer {
    const void* data;
    std::size_t size;
};

using Timeout = std::chrono::milliseconds;

// A connected TCP socket. Move-only; closes on destruction. Every operation waits at most
// its timeout and then fails with std::errc::timed_out. Writing to a peer that has gone
// fails with an error and never raises a signal.
class Socket {
public:
    Socket() = default;
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool is_open() const { return fd_ >= 0; }
    int native_handle() const { return fd_; }

    // Up to `size` bytes; 0 with no error means the peer closed its side.
    std::size_t read_some(void* data, std::size_t size, Timeout timeout, std::error_code& ec);
    // Waits until there is something to read (or the peer closed); false on timeout or error.
    bool wait_readable(Timeout timeout);
    // Writes some of the buffers (gathered), at least one byte unless an error occurs.
    std::size_t write_some(std::span<const ConstBuffer> buffers, Timeout timeout, std::error_code& ec);
    // Sends `count` bytes of the open file `file_fd` from `offset` straight from the kernel.
    std::size_t send_file(int file_fd, std::uint64_t offset, std::size_t count, Timeout timeout,
                          std::error_code& ec);
    void shutdown_write();
    // Ends both directions of the connection from any thread: a read waiting on it sees the
    // end. The caller makes sure the socket is not closed meanwhile.
    static void shutdown_both(int native_handle);

    std::optional<IpAddress> peer_address() const;

private:
    friend class Listener;
    friend std::pair<Socket, Socket> socket_pair(std::error_code& ec);
    explicit Socket(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Two stream sockets connected to each other within this process, with the same timeouts
// as network connections; their peer address is unknown. Lets a connection's handling
// run without a network.
std::pair<Socket, Socket> socket_pair(std::error_code& ec);

// A listening IPv4 TCP socket.
class Listener {
public:
    Listener() = default;
    ~Listener();
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Listens on every IPv4 interface; port 0 lets the system choose.
    static Listener listen_any_ipv4(std::uint16_t port, std::error_code& ec);

    std::uint16_t port() const;
    // Waits for the next connection. Errors that only concern one connection or a
    // passing shortage of descriptors are returned too; the caller decides to go on.
    Socket accept(std::error_code& ec);

private:
    explicit Listener(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Raises this process's limit of open descriptors to the hard limit, so that many
// phones can hold connections at once.
void raise_descriptor_limit();

// How many descriptors this process may have open at once.
std::size_t descriptor_limit();

}  // namespace dropvane::platform

namespace dropvane::platform {

// The IPv4 address of the interface that carries traffic towards `public_address` (a
// datagram socket's connect, which sends nothing); nothing without a route.
std::optional<IpAddress> route_source_ipv4(const char* public_address);

}  // namespace dropvane::platform

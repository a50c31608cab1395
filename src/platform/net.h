#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/files.h"
#include "platform/handle.h"
#include "platform/native_socket.h"
#include "util/result.h"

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

// A connected TCP socket, never inherited by child processes. Every operation waits at
// most its timeout and then fails with std::errc::timed_out. Errors are std::errc values
// on every system. Writing to a peer that has gone fails with an error and never ends the
// program.
class Socket {
public:
    Socket() = default;

    bool is_open() const { return static_cast<bool>(handle_); }

    // Up to `size` bytes; 0 with no error means the peer closed its side.
    [[nodiscard]] std::size_t read_some(void* data, std::size_t size, Timeout timeout, std::error_code& ec);
    // Waits until there is something to read (or the peer closed); false on timeout or error.
    bool wait_readable(Timeout timeout);
    // Waits until the peer has room for more; false on timeout or error.
    bool wait_writable(Timeout timeout);
    // True once the peer has closed its side or the connection has failed; never waits and
    // takes nothing from the socket, so another thread may ask while one uses it.
    bool peer_gone();
    // Writes some of the buffers (gathered), at least one byte unless an error occurs.
    [[nodiscard]] std::size_t write_some(std::span<const ConstBuffer> buffers, Timeout timeout, std::error_code& ec);
    // Receives up to `count` bytes into `file` at `offset`, without copying them through the
    // program where the system can. Waits at most `timeout` for each piece. Fewer than
    // `count` bytes stored with no error means the peer closed its side. `progress`, when
    // given, grows by the bytes stored as they are.
    struct Received {
        std::size_t stored = 0;
        std::error_code receive_error;  // the connection failed or stalled
        std::error_code store_error;    // the file could not take the bytes
    };
    [[nodiscard]] Received receive_to_file(File& file, std::uint64_t offset, std::size_t count, Timeout timeout,
                                           std::atomic<std::uint64_t>* progress = nullptr);
    void shutdown_write();
    // Ends both directions at once: a thread waiting on the socket wakes with an error or
    // the end of the stream. Safe while another thread uses the socket.
    void shutdown_both();

    std::optional<IpAddress> peer_address() const;
    // The computer's own address the connection arrived on.
    std::optional<IpAddress> local_address() const;

private:
    // receive_to_file through a buffer of the program's, on every system.
    Received receive_to_file_buffered(File& file, std::uint64_t offset, std::size_t count, Timeout timeout,
                                      Received done, std::atomic<std::uint64_t>* progress);
    friend class Listener;
    friend Result<std::pair<Socket, Socket>> socket_pair();
    explicit Socket(SocketHandle handle);
    SocketHandle handle_;
    [[no_unique_address]] NativeSocketState native_;
};

// Two stream sockets connected to each other within this process, with the same timeouts
// as network connections; their peer address is unknown. Lets a connection's handling
// run without a network.
Result<std::pair<Socket, Socket>> socket_pair();

// A listening IPv4 TCP socket, never inherited by child processes. It holds its port
// exclusively: no other program can listen on it at the same time.
class Listener {
public:
    Listener() = default;

    // Listens on every IPv4 interface; port 0 lets the system choose.
    static Listener listen_any_ipv4(std::uint16_t port, std::error_code& ec);

    bool is_open() const { return static_cast<bool>(handle_); }
    std::uint16_t port() const;
    // Waits up to `timeout` for the next connection (std::errc::timed_out when none came).
    // Errors that only concern one connection or a passing shortage of handles are
    // returned too; the caller decides to go on.
    Socket accept(Timeout timeout, std::error_code& ec);

private:
    explicit Listener(SocketHandle handle) : handle_(std::move(handle)) {}
    SocketHandle handle_;
};

// Raises the number of files and connections this process may hold open at once to the
// most the system allows, so that many phones can hold connections at once.
void raise_open_file_limit();

// How many files and connections this process may hold open at once.
std::size_t open_file_limit();

// The IPv4 address of the interface that carries traffic towards `public_address` (a
// datagram socket's connect, which sends nothing); nothing without a route.
std::optional<IpAddress> route_source_ipv4(const char* public_address);

}  // namespace dropvane::platform

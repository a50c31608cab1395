#include "platform/net.h"

#include <winsock2.h>
#include <mswsock.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>

#include "platform/net_common.h"
#include "platform/win32/error.h"

namespace dropvane::platform {
namespace {

// Winsock starts once, before the first socket, and stays up for the whole run.
void start_winsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;  // a failed start shows as the failure of the socket call that follows
}


std::error_code last_socket_error() { return win32::error_from(static_cast<DWORD>(WSAGetLastError())); }

bool make_non_blocking(SOCKET socket) {
    u_long on = 1;
    return ioctlsocket(socket, FIONBIO, &on) == 0;
}

// True once another thread has shut the connection down (shutdown_both). Not for a
// listening socket, whose recv Wine lets wait.
bool is_shut_down(SOCKET socket) {
    char byte;
    return recv(socket, &byte, 1, MSG_PEEK) == SOCKET_ERROR && WSAGetLastError() == WSAESHUTDOWN;
}

// Waits for `events` on `socket`; false with `ec` set on timeout or error. A shut-down from
// another thread ends the wait too (the caller's next call then fails): WSAPoll does not
// wake for it everywhere (Wine's never does), so the wait goes in slices, asking in between.
// Reads wait on the socket's event instead (wait_to_read); a writer waits only for a peer
// that stopped reading.
bool wait_for(SOCKET socket, short events, Timeout timeout, std::error_code& ec) {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds slice(200);
    const Clock::time_point deadline = Clock::now() + std::min(timeout, Timeout(1 << 30));
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        WSAPOLLFD entry{socket, events, 0};
        int ready = WSAPoll(&entry, 1, static_cast<INT>(std::clamp(left, std::chrono::milliseconds(0), slice).count()));
        if (ready > 0 || (ready == 0 && is_shut_down(socket))) return true;
        if (ready < 0) {
            ec = last_socket_error();
            return false;
        }
        if (Clock::now() >= deadline) {
            ec = std::make_error_code(std::errc::timed_out);
            return false;
        }
    }
}

// Waits until there is something to read on `socket`, the peer closed its side, or
// shutdown_both was called; false with `ec` set on timeout or error. Idle connections wait
// here, so the wait sleeps on the socket's event (`wake`) instead of asking in slices.
bool wait_to_read(SOCKET socket, HANDLE wake, Timeout timeout, std::error_code& ec) {
    if (wake == INVALID_HANDLE_VALUE) return wait_for(socket, POLLRDNORM, timeout, ec);
    auto milliseconds = std::clamp<Timeout::rep>(timeout.count(), 0, INFINITE - 1);
    switch (WaitForSingleObject(wake, static_cast<DWORD>(milliseconds))) {
    case WAIT_OBJECT_0:
        return true;
    case WAIT_TIMEOUT:
        ec = std::make_error_code(std::errc::timed_out);
        return false;
    default:
        ec = win32::last_error();
        return false;
    }
}

bool would_block() { return WSAGetLastError() == WSAEWOULDBLOCK; }

}  // namespace

SocketHandle open_socket(int family, int type, int protocol) {
    start_winsock();
    return SocketHandle(
        WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

// The socket sets its event when data comes after a read found none (that read enables it
// again) and when the peer closes. The event resets itself when a wait takes it; one that
// no wait took makes the next wait return at once, and its caller then reads and finds
// nothing yet. Without an event, reads wait in slices.
Socket::Socket(SocketHandle handle) : handle_(std::move(handle)) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event) return;
    if (WSAEventSelect(handle_.get(), event, FD_READ | FD_CLOSE) != 0) {
        CloseHandle(event);
        return;
    }
    native_.wake.reset(event);
}

void SocketTraits::close(Native socket) noexcept { closesocket(socket); }

std::size_t Socket::read_some(void* data, std::size_t size, Timeout timeout, std::error_code& ec) {
    for (;;) {
        int n = recv(handle_.get(), static_cast<char*>(data), static_cast<int>(std::min<std::size_t>(size, 1 << 30)),
                     0);
        if (n >= 0) {
            ec.clear();
            return static_cast<std::size_t>(n);
        }
        if (!would_block()) {
            ec = last_socket_error();
            return 0;
        }
        if (!wait_to_read(handle_.get(), native_.wake.get(), timeout, ec)) return 0;
    }
}

bool Socket::wait_readable(Timeout timeout) {
    std::error_code ec;
    return wait_to_read(handle_.get(), native_.wake.get(), timeout, ec);
}

bool Socket::wait_writable(Timeout timeout) {
    std::error_code ec;
    return wait_for(handle_.get(), POLLWRNORM, timeout, ec);
}

// The socket is non-blocking, so the peek never waits; a peek that finds nothing enables
// the read event again, as a read would.
bool Socket::peer_gone() {
    char byte;
    int n = recv(handle_.get(), &byte, 1, MSG_PEEK);
    if (n >= 0) return n == 0;
    return !would_block();
}

std::size_t Socket::write_some(std::span<const ConstBuffer> buffers, Timeout timeout, std::error_code& ec) {
    WSABUF pieces[16];
    DWORD count = static_cast<DWORD>(std::min<std::size_t>(buffers.size(), std::size(pieces)));
    for (DWORD i = 0; i < count; ++i) {
        pieces[i].buf = static_cast<char*>(const_cast<void*>(buffers[i].data));
        pieces[i].len = static_cast<ULONG>(std::min<std::size_t>(buffers[i].size, 1 << 30));
    }
    for (;;) {
        DWORD sent = 0;
        if (WSASend(handle_.get(), pieces, count, &sent, 0, nullptr, nullptr) == 0) {
            ec.clear();
            return sent;
        }
        if (!would_block()) {
            ec = last_socket_error();
            return 0;
        }
        if (!wait_for(handle_.get(), POLLWRNORM, timeout, ec)) return 0;
    }
}

Socket::Received Socket::receive_to_file(File& file, std::uint64_t offset, std::size_t count, Timeout timeout,
                                         std::atomic<std::uint64_t>* progress) {
    return receive_to_file_buffered(file, offset, count, timeout, Received{}, progress);
}

void Socket::shutdown_write() { shutdown(handle_.get(), SD_SEND); }

void Socket::shutdown_both() {
    shutdown(handle_.get(), SD_BOTH);
    if (native_.wake) SetEvent(native_.wake.get());
}

std::optional<IpAddress> Socket::peer_address() const {
    if (native_.peer_hidden) return std::nullopt;
    return peer_address_of(handle_.get());
}

Result<std::pair<Socket, Socket>> socket_pair() {
    // Windows has no socketpair, and local (AF_UNIX) sockets are missing from older systems
    // and from Wine: a connection over loopback, accepted only from our own connecting end.
    SocketHandle listener = open_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    SocketHandle client = open_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    BOOL on = TRUE;
    if (!listener || !client ||
        setsockopt(listener.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) !=
            0 ||
        bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener.get(), 1) != 0 ||
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return last_socket_error();
    }
    sockaddr_in client_name{};
    int client_length = sizeof client_name;
    if (getsockname(client.get(), reinterpret_cast<sockaddr*>(&client_name), &client_length) != 0) {
        return last_socket_error();
    }
    SocketHandle server;
    for (;;) {
        sockaddr_in peer{};
        int peer_length = sizeof peer;
        server = SocketHandle(::accept(listener.get(), reinterpret_cast<sockaddr*>(&peer), &peer_length));
        if (!server) {
            return last_socket_error();
        }
        // Another program on this computer may have connected first: not ours.
        if (peer.sin_port == client_name.sin_port && peer.sin_addr.s_addr == client_name.sin_addr.s_addr) break;
    }
    for (SOCKET end : {server.get(), client.get()}) {
        SetHandleInformation(reinterpret_cast<HANDLE>(end), HANDLE_FLAG_INHERIT, 0);
        setsockopt(end, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        if (!make_non_blocking(end)) {
            return last_socket_error();
        }
    }
    std::pair<Socket, Socket> pair{Socket(std::move(client)), Socket(std::move(server))};
    pair.first.native_.peer_hidden = pair.second.native_.peer_hidden = true;
    return pair;
}

Listener Listener::listen_any_ipv4(std::uint16_t port, std::error_code& ec) {
    SocketHandle handle = open_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (!handle) {
        ec = last_socket_error();
        return {};
    }
    SOCKET socket = handle.get();
    Listener listener{std::move(handle)};
    // On Windows SO_REUSEADDR would let another program take the port over; exclusive
    // use keeps it ours, and a port in TIME_WAIT can still be bound again.
    BOOL on = TRUE;
    setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(socket, SOMAXCONN) != 0) {
        ec = last_socket_error();
        return {};
    }
    ec.clear();
    return listener;
}

Socket Listener::accept(Timeout timeout, std::error_code& ec) {
    WSAPOLLFD entry{handle_.get(), POLLRDNORM, 0};
    int ready = WSAPoll(&entry, 1, static_cast<INT>(std::min<Timeout::rep>(timeout.count(), 1 << 30)));
    if (ready <= 0) {
        ec = ready == 0 ? std::make_error_code(std::errc::timed_out) : last_socket_error();
        return {};
    }
    SocketHandle connection(::accept(handle_.get(), nullptr, nullptr));
    if (!connection) {
        ec = last_socket_error();
        return {};
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(connection.get()), HANDLE_FLAG_INHERIT, 0);
    BOOL on = TRUE;
    setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    if (!make_non_blocking(connection.get())) {
        ec = last_socket_error();
        return {};
    }
    ec.clear();
    return Socket(std::move(connection));
}

void raise_open_file_limit() {
    // Windows sets no per-process limit on sockets or handles that a program could raise.
}

std::size_t open_file_limit() {
    // The handle table's own bound: about 16 million handles per process.
    return std::size_t{1} << 24;
}

}  // namespace dropvane::platform

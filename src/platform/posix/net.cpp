/*
 * Does socket I/O by trying each call first and, when it would block, waiting in poll before
 * trying again, so the sockets need to be non-blocking for timeouts to hold. A timeout bounds each
 * wait, not the whole call. Data headed for a file is spliced through a pipe, with a buffered
 * receive as the fallback. A Listener hands out accepted sockets already set up for this scheme.
 */
#include "platform/net.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/net_common.h"

namespace dropvane::platform {
namespace {

// Call it straight after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// Waits for `events` on `fd`; false with `ec` set on timeout or error.
bool wait_for(int fd, short events, Timeout timeout, std::error_code& ec) {
    // An error or hang-up also counts as ready, so true means only that the caller's next attempt
    // will tell the outcome.
    pollfd entry{fd, events, 0};
    for (;;) {
        // The cap keeps the count within an int: longer waits end after 1073741824 ms, about 12
        // days. An interrupted wait starts again with the full timeout.
        int ready = ::poll(&entry, 1, static_cast<int>(std::min<Timeout::rep>(timeout.count(), 1 << 30)));
        if (ready > 0) return true;
        if (ready == 0) {
            ec = std::make_error_code(std::errc::timed_out);
            return false;
        }
        if (errno != EINTR) {
            ec = last_error();
            return false;
        }
    }
}

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }

}  // namespace

// Adds close-on-exec only; a caller that wants timeouts passes SOCK_NONBLOCK in `type`. On failure
// the handle holds -1, its empty value, and errno tells why.
SocketHandle open_socket(int family, int type, int protocol) {
    return SocketHandle(::socket(family, type | SOCK_CLOEXEC, protocol));
}

Socket::Socket(SocketHandle handle) : handle_(std::move(handle)) {}

// For a non-zero `size`, 0 with `ec` clear means the peer has finished sending; 0 with `ec` set is
// a timeout or an error.
std::size_t Socket::read_some(void* data, std::size_t size, Timeout timeout, std::error_code& ec) {
    for (;;) {
        ssize_t n = ::recv(handle_.get(), data, size, 0);
        if (n >= 0) {
            ec.clear();
            return static_cast<std::size_t>(n);
        }
        if (errno == EINTR) continue;
        if (!would_block()) {
            ec = last_error();
            return 0;
        }
        if (!wait_for(handle_.get(), POLLIN, timeout, ec)) return 0;
    }
}

bool Socket::wait_readable(Timeout timeout) {
    std::error_code ec;
    return wait_for(handle_.get(), POLLIN, timeout, ec);
}

bool Socket::wait_writable(Timeout timeout) {
    std::error_code ec;
    return wait_for(handle_.get(), POLLOUT, timeout, ec);
}

// Peeks without waiting or consuming. Unread data means the peer is not reported gone yet, even if
// it has closed since; end of stream or a real error means it is.
bool Socket::peer_gone() {
    char byte;
    for (;;) {
        ssize_t n = ::recv(handle_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n >= 0) return n == 0;
        if (errno != EINTR) return !would_block();
    }
}

// Sends at most the first 16 buffers and may stop partway through one, so the caller must go on
// from the returned count. With MSG_NOSIGNAL a closed peer shows as an error, not as SIGPIPE.
std::size_t Socket::write_some(std::span<const ConstBuffer> buffers, Timeout timeout, std::error_code& ec) {
    iovec vectors[16];
    std::size_t count = std::min<std::size_t>(buffers.size(), std::size(vectors));
    for (std::size_t i = 0; i < count; ++i) {
        vectors[i].iov_base = const_cast<void*>(buffers[i].data);
        vectors[i].iov_len = buffers[i].size;
    }
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = count;
    for (;;) {
        ssize_t n = ::sendmsg(handle_.get(), &message, MSG_NOSIGNAL);
        if (n >= 0) {
            ec.clear();
            return static_cast<std::size_t>(n);
        }
        if (errno == EINTR) continue;
        if (!would_block()) {
            ec = last_error();
            return 0;
        }
        if (!wait_for(handle_.get(), POLLOUT, timeout, ec)) return 0;
    }
}

Socket::Received Socket::receive_to_file(File& file, std::uint64_t offset, std::size_t count, Timeout timeout,
                                         std::atomic<std::uint64_t>* progress) {
    // The bytes go from the socket into a pipe by reference, and from the pipe into the
    // file's pages: one copy where a buffer of the program's takes two.
    int ends[2];
    if (count == 0 || ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return receive_to_file_buffered(file, offset, count, timeout, Received{}, progress);
    }
    // These own both ends, so every return below closes the pipe and drops whatever it still
    // holds.
    FileHandle pipe_out(ends[0]), pipe_in(ends[1]);
    ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);  // fewer calls; the default size works too
    Received done;
    while (done.stored < count) {
        ssize_t taken =
            ::splice(handle_.get(), nullptr, ends[1], nullptr, count - done.stored, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (taken == 0) break;
        if (taken < 0) {
            if (errno == EINTR) continue;
            // The pipe is empty here, as the inner loop drains it each round, so this means the
            // socket has no data, not that the pipe is full.
            if (would_block()) {
                if (!wait_for(handle_.get(), POLLIN, timeout, done.receive_error)) break;
                continue;
            }
            if (errno == EINVAL && done.stored == 0) {  // a socket that cannot be spliced
                return receive_to_file_buffered(file, offset, count, timeout, Received{}, progress);
            }
            done.receive_error = last_error();
            break;
        }
        // One fill may take several moves: with 200 bytes taken and 150 moved first, the next
        // splice writes the other 50 at offset + 150. `stored` counts only bytes that reached the
        // file, so after a store error the socket may be further on than it says.
        for (auto left = static_cast<std::size_t>(taken); left > 0;) {
            loff_t position = static_cast<loff_t>(offset + done.stored);
            ssize_t moved = ::splice(ends[0], nullptr, file.handle_.get(), &position, left, SPLICE_F_MOVE);
            if (moved < 0 && errno == EINTR) continue;
            if (moved < 0 && errno == EINVAL) {
                // A file system that takes no pipe: the pipe's bytes go through a buffer.
                auto buffer = std::make_unique_for_overwrite<char[]>(left);
                if (::read(ends[0], buffer.get(), left) != static_cast<ssize_t>(left)) {
                    done.store_error = last_error();
                    return done;
                }
                file.write_at(offset + done.stored, buffer.get(), left, done.store_error);
                if (done.store_error) return done;
                done.stored += left;
                if (progress) *progress += left;
                // `offset` and `count` stay those of the whole request; `done` carries how much is
                // already stored.
                return receive_to_file_buffered(file, offset, count, timeout, done, progress);
            }
            if (moved <= 0) {
                done.store_error = moved < 0 ? last_error() : std::make_error_code(std::errc::io_error);
                return done;
            }
            left -= static_cast<std::size_t>(moved);
            done.stored += static_cast<std::size_t>(moved);
            if (progress) *progress += static_cast<std::uint64_t>(moved);
        }
    }
    return done;
}

// The peer sees end of stream after the data already sent, while this side can still read.
void Socket::shutdown_write() { ::shutdown(handle_.get(), SHUT_WR); }

// The descriptor stays open until the handle goes, so its number cannot be reused under a thread
// still waiting on it.
void Socket::shutdown_both() { ::shutdown(handle_.get(), SHUT_RDWR); }

std::optional<IpAddress> Socket::peer_address() const { return peer_address_of(handle_.get()); }

Result<std::pair<Socket, Socket>> socket_pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) return last_error();
    return std::pair{Socket(SocketHandle(fds[0])), Socket(SocketHandle(fds[1]))};
}

Listener Listener::listen_any_ipv4(std::uint16_t port, std::error_code& ec) {
    SocketHandle socket = open_socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (!socket) {
        ec = last_error();
        return {};
    }
    int fd = socket.get();
    // The listener owns the descriptor from here, so the error return below closes it.
    Listener listener{std::move(socket)};
    // Lets a restarted program take its port back while old connections linger in
    // TIME_WAIT; on Linux it never lets two programs listen on one port.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        ec = last_error();
        return {};
    }
    ec.clear();
    return listener;
}

Socket Listener::accept(Timeout timeout, std::error_code& ec) {
    for (;;) {
        // Linux does not pass the listener's non-blocking flag on to accepted sockets, so it is
        // asked for again. A connection that vanished after poll reported it just leads to another
        // wait.
        int fd = ::accept4(handle_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            ec.clear();
            return Socket(SocketHandle(fd));
        }
        if (errno == EINTR) continue;
        if (!would_block()) {
            ec = last_error();
            return {};
        }
        if (!wait_for(handle_.get(), POLLIN, timeout, ec)) return {};
    }
}

void raise_open_file_limit() {
    rlimit limit{};
    // Raising the soft limit as far as the hard one needs no privilege.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);  // a lower limit still works, with fewer phones
    }
}

std::size_t open_file_limit() {
    rlimit limit{};
    // An unlimited or unreadable limit is reported as 1048576, so callers always get a finite
    // number.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace dropvane::platform

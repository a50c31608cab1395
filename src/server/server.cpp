#include "server/server.h"

#include <thread>

#include "server/routing.h"
#include "server/uploads.h"
#include "util/stop_wait.h"

namespace dropvane {
namespace {

// Before a close with the peer still sending: the unread bytes are read away for a while,
// so the close does not reset the connection before the peer has read the answer (a
// browser that sees the reset reports a network error instead of the answer).
void drain_before_close(SocketStream& stream, std::uint64_t most) {
    stream.socket().shutdown_write();
    char scratch[16 * 1024];
    std::uint64_t drained = 0;
    while (drained < most) {
        stream.expire_after(drain_read_timeout);
        boost::system::error_code ec;
        std::size_t n = stream.read_into(scratch, sizeof scratch, ec);
        if (ec || n == 0) break;
        drained += n;
    }
}

// Answers a request that cannot be parsed, then closes.
void reject(SocketStream& stream, std::string_view status_line) {
    std::string answer = std::string("HTTP/1.1 ") + std::string(status_line) +
                         "\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    stream.expire_after(rejection_write_timeout);
    platform::ConstBuffer piece{answer.data(), answer.size()};
    if (!stream.write_all({&piece, 1})) return;
    drain_before_close(stream, rejected_drain_limit);
}

// True when `bytes` holds, from `from` on, a line feed without a carriage return before it.
bool has_bare_line_feed(std::string_view bytes, std::size_t from) {
    for (std::size_t at = bytes.find('\n', from); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
        if (at == 0 || bytes[at - 1] != '\r') return true;
    }
    return false;
}

// Reads a request's header, as http::read_header does, with one difference: after a line
// that ends in a bare line feed where a field or the empty line should follow, Beast waits
// for more, and so does a client that sent "...\r\n\n", until the header deadline. No
// valid header holds a bare line feed, so such a request is refused as soon as it is seen.
void read_request_header(SocketStream& stream, boost::beast::flat_buffer& buffer, Request::Parser& parser,
                         boost::system::error_code& ec) {
    std::size_t checked = 0;  // bytes at the start of the buffer already looked at
    for (;;) {
        if (buffer.size() > 0) {
            std::size_t used = parser.put(buffer.data(), ec);
            buffer.consume(used);
            if (ec != http::error::need_more) return;  // the whole header, or a fault in it
            ec = {};
            // The header is not complete, so all that is left is header, from the start of
            // a line on (the parser takes whole lines).
            checked = checked > used ? checked - used : 0;
            std::string_view pending(static_cast<const char*>(buffer.data().data()), buffer.size());
            if (has_bare_line_feed(pending, checked)) {
                ec = http::error::bad_line_ending;
                return;
            }
            checked = buffer.size();
        }
        std::size_t n = stream.read_some(buffer.prepare(64 * 1024), ec);
        if (ec == boost::asio::error::eof) {
            if (parser.got_some()) {
                parser.put_eof(ec);
            } else {
                ec = http::error::end_of_stream;
            }
            return;
        }
        if (ec) return;
        buffer.commit(n);
    }
}

// Answers a connection that cannot be served now, without waiting for the peer.
void refuse_busy(platform::Socket& socket) {
    static constexpr std::string_view busy =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n"
        "Connection: close\r\n\r\nbusy";
    platform::ConstBuffer piece{busy.data(), busy.size()};
    std::error_code write_ec;
    (void)socket.write_some({&piece, 1}, std::chrono::milliseconds(0), write_ec);
}

}  // namespace

platform::Listener listen_for_phones(std::error_code& ec) {
    for (std::uint16_t port = first_port; port <= last_port; ++port) {
        auto listener = platform::Listener::listen_any_ipv4(port, ec);
        if (!ec) return listener;
    }
    return platform::Listener::listen_any_ipv4(0, ec);
}

namespace {

// Between requests the connection is idle in its slot, which may close it to make room.
void serve_counted_connection(platform::Socket& socket, const ServerContext& context, const HttpLimits& limits,
                              ConnectionTable::Slot& slot) {
    auto peer = socket.peer_address();
    SocketStream stream(socket);
    boost::beast::flat_buffer buffer;
    buffer.reserve(64 * 1024);  // else Beast reads a few hundred bytes per call

    for (;;) {
        if (buffer.size() == 0) {
            slot.set_idle(true);
            if (!socket.wait_readable(limits.keep_alive_idle)) return;
            slot.set_idle(false);
        }

        Request::Parser parser;
        parser.header_limit(limits.header_bytes);
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        stream.expire_after(limits.header_deadline);
        boost::system::error_code ec;
        read_request_header(stream, buffer, parser, ec);
        if (ec) {
            if (ec == http::error::header_limit) {
                reject(stream, "431 Request Header Fields Too Large");
            } else if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
                       ec != http::error::end_of_stream && ec != http::error::partial_message) {
                reject(stream, "400 Bad Request");
            }
            return;  // otherwise the peer closed, stalled or failed: nobody to answer
        }
        // Two hosts name no one host: which one a check reads, and which one a proxy before
        // it read, would be a guess.
        if (parser.get().count(http::field::host) > 1) {
            reject(stream, "400 Bad Request");
            return;
        }

        Request request(stream, buffer, parser, peer, limits);
        try {
            route_request(request, context);
        } catch (const std::exception&) {
            if (request.answered()) return;  // half an answer went out; only closing is left
            request.close_connection();
            respond(request, 500, "text/plain", "error");
        }
        if (!request.answered()) {
            request.close_connection();
            respond(request, 500, "text/plain", "error");
        }
        if (!request.finish()) {
            // An answer given before the body ended (a chunk that could not be written):
            // the rest of an upload chunk is let in before the close.
            if (request.answered() && !request.body_complete()) drain_before_close(stream, early_answer_drain_limit);
            return;
        }
    }
}

}  // namespace

void serve_connection(platform::Socket& socket, const ServerContext& context, const HttpLimits& limits) {
    ConnectionTable::Slot no_slot;
    serve_counted_connection(socket, context, limits, no_slot);
}

Server::Server(platform::Listener listener, ServerContext context, HttpLimits limits, ConnectionCaps caps)
    : listener_(std::move(listener)),
      port_(listener_.port()),
      context_(std::move(context)),
      limits_(limits),
      table_(std::make_shared<ConnectionTable>(caps)),
      accept_thread_([this](std::stop_token stop) { accept_loop(stop); }),
      sweep_thread_([this](std::stop_token stop) {
          do {
              sweep_part_files(context_.state);
          } while (!sleep_unless_stopped(stale_upload_sweep_interval, stop));
      }) {}

void Server::stop() {
    if (sweep_thread_.joinable()) {
        sweep_thread_.request_stop();
        sweep_thread_.join();
    }
    if (accept_thread_.joinable()) {
        accept_thread_.request_stop();
        accept_thread_.join();
    }
    {
        std::lock_guard lock(mutex_);
        for (Connection& connection : connections_) connection.socket.shutdown_both();
    }
    // Only this thread takes nodes out now, so they can be joined without the lock.
    for (Connection& connection : connections_) {
        if (connection.thread.joinable()) connection.thread.join();
    }
    connections_.clear();
}

void Server::accept_loop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        join_finished();
        std::error_code ec;
        // The wait is short so that a stop is seen soon.
        platform::Socket socket = listener_.accept(std::chrono::milliseconds(100), ec);
        if (ec == std::errc::timed_out) continue;
        if (ec) {
            // Out of descriptors or memory for a moment, or a connection that died before
            // it was taken: wait a little and go on.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        start_connection(std::move(socket));
    }
}

void Server::start_connection(platform::Socket socket) {
    std::lock_guard lock(mutex_);
    Connection& connection = connections_.emplace_back();
    connection.socket = std::move(socket);
    std::optional<ConnectionTable::Slot> slot = table_->admit(connection.socket.peer_address(), connection.socket);
    if (!slot) {
        refuse_busy(connection.socket);
        connections_.pop_back();
        return;
    }
    connection.slot = std::move(*slot);
    // Idle from its arrival until its first request, in the order connections arrive: a
    // thread that starts late must not make a newer connection look longer idle.
    connection.slot.set_idle(true);
    try {
        connection.thread = std::thread([this, &connection] {
            serve_counted_connection(connection.socket, context_, limits_, connection.slot);
            connection.slot = {};
            std::lock_guard done_lock(mutex_);
            connection.done = true;
        });
    } catch (const std::system_error&) {
        connection.slot = {};
        refuse_busy(connection.socket);
        connections_.pop_back();
    }
}

// Threads that have served their connection are joined (at once: they are ending) and
// their connections closed.
void Server::join_finished() {
    std::list<Connection> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            auto next = std::next(it);
            if (it->done) finished.splice(finished.end(), connections_, it);
            it = next;
        }
    }
    for (Connection& connection : finished) connection.thread.join();
}

}  // namespace dropvane

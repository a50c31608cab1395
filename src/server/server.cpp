#include "server/server.h"

#include <thread>

#include "server/routing.h"

namespace dropvane {
namespace {

// Answers a request that cannot be parsed, then closes. The peer's unread bytes are
// read away for a moment first, so the close does not reset the connection before the
// peer has read the answer.
void reject(SocketStream& stream, std::string_view status_line) {
    std::string answer = std::string("HTTP/1.1 ") + std::string(status_line) +
                         "\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    stream.expire_after(std::chrono::seconds(5));
    platform::ConstBuffer piece{answer.data(), answer.size()};
    if (!stream.write_all({&piece, 1})) return;
    stream.socket().shutdown_write();
    char scratch[16 * 1024];
    std::size_t drained = 0;
    stream.expire_after(std::chrono::seconds(1));
    while (drained < 1024 * 1024) {
        boost::system::error_code ec;
        std::size_t n = stream.read_into(scratch, sizeof scratch, ec);
        if (ec || n == 0) break;
        drained += n;
    }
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

}  // namespace

Server start_server(std::error_code& ec) {
    for (std::uint16_t port = first_port; port <= last_port; ++port) {
        auto listener = platform::Listener::listen_any_ipv4(port, ec);
        if (!ec) return {std::move(listener), port};
    }
    auto listener = platform::Listener::listen_any_ipv4(0, ec);
    if (ec) return {};
    std::uint16_t port = listener.port();
    return {std::move(listener), port};
}

void serve_connection(platform::Socket socket, const SharedState& state, const SharedLoopHandle& loop,
                      const HttpLimits& limits) {
    auto peer = socket.peer_address();
    SocketStream stream(socket);
    boost::beast::flat_buffer buffer;
    buffer.reserve(64 * 1024);  // else Beast reads a few hundred bytes per call

    for (;;) {
        if (buffer.size() == 0 && !socket.wait_readable(limits.keep_alive_idle)) return;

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

        Request request(stream, buffer, parser, peer, limits);
        try {
            route_request(request, state, loop);
        } catch (const std::exception&) {
            if (request.answered()) return;  // half an answer went out; only closing is left
            request.close_connection();
            respond(request, 500, "text/plain", "error");
        }
        if (!request.answered()) {
            request.close_connection();
            respond(request, 500, "text/plain", "error");
        }
        if (!request.finish()) return;
    }
}

void accept_loop(Server& server, SharedState state, SharedLoopHandle loop, HttpLimits limits) {
    for (;;) {
        std::error_code ec;
        platform::Socket socket = server.listener.accept(std::chrono::seconds(1), ec);
        if (ec == std::errc::timed_out) continue;
        if (ec) {
            if (ec == std::errc::bad_file_descriptor || ec == std::errc::invalid_argument) return;
            // Out of descriptors or memory for a moment, or a connection that died before
            // it was taken: wait a little and go on.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        auto connection = std::make_shared<platform::Socket>(std::move(socket));
        try {
            std::thread([connection, state, loop, limits] {
                serve_connection(std::move(*connection), state, loop, limits);
            }).detach();
        } catch (const std::system_error&) {
            static constexpr std::string_view busy =
                "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n"
                "Connection: close\r\n\r\nbusy";
            platform::ConstBuffer piece{busy.data(), busy.size()};
            std::error_code write_ec;
            (void)connection->write_some({&piece, 1}, std::chrono::milliseconds(0), write_ec);
        }
    }
}

}  // namespace dropvane

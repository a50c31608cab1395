#pragma once

#include <atomic>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/limits.h"
#include "platform/net.h"

namespace dropvane {

namespace http = boost::beast::http;
using Response = http::response<http::string_body>;
// The header of an answer whose body is streamed.
using ResponseHead = http::response<http::empty_body>;

// Beast's synchronous stream concept over a platform socket, with a deadline for reads
// and writes.
class SocketStream {
public:
    explicit SocketStream(platform::Socket& socket) : socket_(socket) {}

    void expire_after(std::chrono::milliseconds timeout) { deadline_ = std::chrono::steady_clock::now() + timeout; }
    platform::Socket& socket() { return socket_; }

    template <typename MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
        auto first = *boost::asio::buffer_sequence_begin(buffers);
        return read_into(first.data(), first.size(), ec);
    }
    template <typename MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers) {
        boost::system::error_code ec;
        std::size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

    template <typename ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
        platform::ConstBuffer pieces[16];
        std::size_t count = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && count < std::size(pieces); ++it) {
            boost::asio::const_buffer piece = *it;
            if (piece.size() > 0) pieces[count++] = {piece.data(), piece.size()};
        }
        return write_pieces({pieces, count}, ec);
    }
    template <typename ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers) {
        boost::system::error_code ec;
        std::size_t n = write_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

    std::size_t read_into(void* data, std::size_t size, boost::system::error_code& ec);
    std::size_t write_pieces(std::span<const platform::ConstBuffer> pieces, boost::system::error_code& ec);
    // Writes every byte of `pieces`; false when the peer has gone or stalled.
    bool write_all(std::span<const platform::ConstBuffer> pieces);

    std::chrono::milliseconds remaining() const;

private:
    platform::Socket& socket_;
    std::chrono::steady_clock::time_point deadline_{};
};

// One request on its connection: what came in, its body as a stream, and the means to
// send exactly one answer.
class Request {
public:
    using Parser = http::request_parser<http::buffer_body>;

    Request(SocketStream& stream, boost::beast::flat_buffer& buffer, Parser& parser,
            std::optional<platform::IpAddress> peer, const HttpLimits& limits);

    http::verb method() const { return parser_.get().method(); }
    std::string_view method_string() const { return parser_.get().method_string(); }
    std::string_view target() const { return parser_.get().target(); }
    const http::fields& headers() const { return parser_.get(); }
    const std::optional<platform::IpAddress>& peer() const { return peer_; }
    // The computer's address the connection arrived on.
    std::optional<platform::IpAddress> local() const { return stream_.socket().local_address(); }
    bool is_head() const { return method() == http::verb::head; }

    std::optional<std::uint64_t> content_length() const {
        auto length = parser_.content_length();
        return length ? std::optional<std::uint64_t>(*length) : std::nullopt;
    }
    bool body_complete() const { return body_left_ ? *body_left_ == 0 : parser_.is_done(); }
    // Reads the next piece of the body; 0 once the whole body has been read. A body of
    // known length goes from the connection straight into `data`, past the parser, which
    // then holds only the header.
    std::size_t read_body(void* data, std::size_t size, std::error_code& ec);
    // Stores the rest of a body of known length in `file` at `offset`, without copying it
    // through the program where the system can, and returns the bytes stored. A body
    // longer than `most` fails with std::errc::file_too_large before anything is read; a
    // body of unknown length with std::errc::operation_not_supported (read_body reads it).
    // A failed write leaves the rest of the body unread. `progress`, when given, grows by
    // the bytes stored as they are.
    std::uint64_t read_body_to_file(platform::File& file, std::uint64_t offset, std::uint64_t most, std::error_code& ec,
                                    std::atomic<std::uint64_t>* progress = nullptr);

    // Sends a whole answer, adding "Server", "Date", the connection's keep-alive and the
    // body's length (only the header goes out for HEAD).
    void send(Response& response);

    // A streamed answer: the header (with "Content-Length", or chunked when the length is
    // unknown), then the body, sent by its caller piece by piece so that it can give its
    // buffer back while the peer does not read. An HTTP/1.0 client knows no chunked coding:
    // a body of unknown length goes to it as it is and ends with the connection. A HEAD
    // request gets only the header. Each returns false once the peer has gone; the
    // connection then closes.
    bool send_header(ResponseHead& head);
    // Sends some of `data` as body bytes, waiting at most `wait` for the peer to have room.
    // Returns the bytes of `data` taken, 0 when the peer had no room in that time, nullopt
    // once it has gone. In a chunked answer `data` becomes one chunk, framed here: until all
    // of it has been taken, each call passes the rest of it.
    std::optional<std::size_t> write_some(const void* data, std::size_t size, std::chrono::milliseconds wait);
    // Waits for a peer that took nothing to have room again, for as long as a transfer may
    // stall; false, with the connection to be closed, when it still has none.
    bool wait_for_room();
    // True once the peer has closed the connection; safe to ask from another thread.
    bool peer_gone() { return stream_.socket().peer_gone(); }
    // Ends a chunked answer, after its last chunk has been taken whole; nothing to do for
    // any other.
    bool finish_chunks();
    const HttpLimits& limits() const { return limits_; }

    bool answered() const { return answered_; }
    bool keep_alive() const { return keep_alive_; }
    void close_connection() { keep_alive_ = false; }

    // After the handler: reads what is left of a small body so the connection can serve
    // the next request; false when the connection must close.
    bool finish();

private:
    bool rest_of_body_can_be_read() const;
    // True when the body's length is known (from Content-Length) and body_left_ holds it.
    bool known_body_length();
    template <typename Message>
    void stamp(Message& message);
    bool send_continue();

    SocketStream& stream_;
    boost::beast::flat_buffer& buffer_;
    Parser& parser_;
    std::optional<platform::IpAddress> peer_;
    const HttpLimits& limits_;
    bool answered_ = false;
    bool keep_alive_;
    bool continue_pending_;
    bool failed_ = false;
    bool chunked_ = false;
    std::size_t chunk_left_ = 0;              // bytes of the chunk under way not yet taken
    std::string framing_;                     // chunk framing still to go out before the next body byte
    std::optional<std::uint64_t> body_left_;  // a body read past the parser: what is left of it
};

// Sends `body` with the given status and content type, plus "Cache-Control: no-store".
void respond(Request& request, unsigned status, std::string_view content_type, std::string body);

// Sends the desktop page or the phone page (HTML): as `respond` does, and with headers that
// keep other sites from framing it and browsers from guessing types or passing on its
// address. (The expired-link page, which holds no link, goes out with `respond`.)
void respond_page(Request& request, std::string body);

// Sends `value` written compactly, members in byte order of their names.
void respond_json(Request& request, const nlohmann::json& value);

// The text of a time as HTTP writes it ("Date", "Last-Modified"): "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::time_t seconds);

// The value of the first header named `name` (letter case ignored), if any.
std::optional<std::string_view> header_value(const Request& request, std::string_view name);

}  // namespace dropvane

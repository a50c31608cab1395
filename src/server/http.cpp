/*
 * Carries one HTTP request's body in and its single answer out, over a platform socket that Beast
 * drives through SocketStream. A body of known length is read past the parser, first from what is
 * left in the shared buffer and then from the socket, with body_left_ as its count; a chunked one
 * goes through the parser. An answer goes out whole through send, or as send_header, then repeated
 * write_some calls, then finish_chunks. Trouble on the connection sets failed_, and finish weighs
 * that, keep_alive_ and the unread body to tell whether the connection can serve another request.
 * Deadlines are points in time, so expire_after has to come before the stream calls it is meant to
 * cover.
 */
#include "server/http.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "platform/clock.h"

namespace dropvane {
namespace {

constexpr std::string_view server_name = "Dropvane";

// A timeout becomes Asio's own value because body_read_error compares with that one; other errors
// keep their number as system errors.
boost::system::error_code to_boost(const std::error_code& ec) {
    if (ec == std::errc::timed_out) return boost::asio::error::timed_out;
    return {ec.value(), boost::system::system_category()};
}

// The "Date" header's text, made at most once a second per thread. Kept in a plain array: a
// thread_local with a destructor corrupts the heap when a thread ends in MinGW's builds, whose
// emulated thread storage can be freed before that destructor runs.
std::string_view date_now() {
    struct DateText {
        std::time_t second = 0;
        std::size_t size = 0;
        char text[32];
    };
    static_assert(std::is_trivially_destructible_v<DateText>);
    thread_local DateText cached;
    std::time_t now = std::time(nullptr);
    // A size of 0 marks a cache this thread has not filled yet. The text is 29 characters, so it
    // fits the array. The view returned points into that array and changes with a later refresh on
    // the same thread, so it has to be copied before then, as Beast's set does.
    if (now != cached.second || cached.size == 0) {
        std::string text = http_date(now);
        cached.size = text.copy(cached.text, sizeof cached.text);
        cached.second = now;
    }
    return {cached.text, cached.size};
}

// Why a body could not be read, in the words the handlers pass on: a stalled peer, a
// body that breaks the framing (a bad chunk), or a connection that went away.
std::error_code body_read_error(const boost::system::error_code& ec) {
    if (ec == boost::asio::error::timed_out) return std::make_error_code(std::errc::timed_out);
    // These two belong to the same category as bad_chunk, so they are picked out first; otherwise
    // a peer that went away in mid-body would be reported as one that sent a malformed body.
    bool peer_closed = ec == http::error::partial_message || ec == http::error::end_of_stream;
    if (!peer_closed && ec.category() == http::make_error_code(http::error::bad_chunk).category()) {
        return std::make_error_code(std::errc::bad_message);
    }
    return std::make_error_code(std::errc::connection_aborted);
}

}  // namespace

// A deadline already past gives 0, never a negative wait.
std::chrono::milliseconds SocketStream::remaining() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

std::size_t SocketStream::read_into(void* data, std::size_t size, boost::system::error_code& ec) {
    std::error_code error;
    std::size_t n = socket_.read_some(data, size, remaining(), error);
    if (error) {
        ec = to_boost(error);
        return 0;
    }
    // The socket reports a closed peer as 0 bytes without an error, while Beast expects an error
    // code for it. A read of size 0 also gives 0 bytes, hence the test of size.
    if (n == 0 && size > 0) {
        ec = boost::asio::error::eof;
        return 0;
    }
    ec = {};
    return n;
}

std::size_t SocketStream::write_pieces(std::span<const platform::ConstBuffer> pieces, boost::system::error_code& ec) {
    // write_some drops empty buffers, so a sequence of nothing else arrives here as no pieces and
    // succeeds without touching the socket.
    if (pieces.empty()) {
        ec = {};
        return 0;
    }
    std::error_code error;
    std::size_t n = socket_.write_some(pieces, remaining(), error);
    ec = error ? to_boost(error) : boost::system::error_code{};
    return n;
}

// Sends in windows of at most 16 pieces and goes on after partial writes. The deadline is not
// renewed in here, so the one the caller set covers all the pieces together.
bool SocketStream::write_all(std::span<const platform::ConstBuffer> pieces) {
    std::size_t first = 0, offset = 0;  // the next byte to send: `offset` bytes into pieces[first]
    for (;;) {
        // Steps over finished and empty pieces, so that past this loop pieces[first] has bytes
        // left and the window is never empty.
        while (first < pieces.size() && offset == pieces[first].size) {
            ++first;
            offset = 0;
        }
        if (first == pieces.size()) return true;
        platform::ConstBuffer window[16];
        std::size_t count = 0;
        for (std::size_t i = first; i < pieces.size() && count < std::size(window); ++i) {
            std::size_t skip = i == first ? offset : 0;
            if (pieces[i].size > skip) {
                window[count++] = {static_cast<const char*>(pieces[i].data) + skip, pieces[i].size - skip};
            }
        }
        boost::system::error_code ec;
        std::size_t n = write_pieces({window, count}, ec);
        if (ec) return false;
        // Moves the position on by what was taken. With pieces of 5 and 10 bytes and n = 8, the
        // first uses up 5 and the remaining 3 become the offset into the second. An empty piece
        // that the window left out has 0 left and is passed over.
        while (n > 0) {
            std::size_t left = pieces[first].size - offset;
            if (n < left) {
                offset += n;
                break;
            }
            n -= left;
            ++first;
            offset = 0;
        }
    }
}

// Holds references to the stream, buffer, parser and limits, which must outlive the request. The
// buffer may also hold the start of the next request, so body reads take no more than this body's
// share. A request whose parser is already done has no body to wait for, so its "Expect" header is
// ignored.
Request::Request(SocketStream& stream, boost::beast::flat_buffer& buffer, Parser& parser,
                 std::optional<platform::IpAddress> peer, const HttpLimits& limits)
    : stream_(stream),
      buffer_(buffer),
      parser_(parser),
      peer_(std::move(peer)),
      limits_(limits),
      keep_alive_(parser.get().keep_alive()),
      continue_pending_(!parser.is_done() && http::token_list(parser.get()[http::field::expect]).exists("100-continue")) {}

// Has to run before a body read: a client that sent "Expect: 100-continue" may hold its body back
// until this line arrives, and the read would wait for nothing. The flag is cleared first, so the
// line is sent at most once.
bool Request::send_continue() {
    if (!continue_pending_) return true;
    continue_pending_ = false;
    static constexpr std::string_view line = "HTTP/1.1 100 Continue\r\n\r\n";
    stream_.expire_after(limits_.transfer_idle);
    platform::ConstBuffer piece{line.data(), line.size()};
    if (!stream_.write_all({&piece, 1})) failed_ = true;
    return !failed_;
}

// Takes the length from the parser once. From then on the bytes bypass the parser, whose own count
// stands still, so body_left_ is the one to trust.
bool Request::known_body_length() {
    if (!body_left_ && !parser_.is_done() && !parser_.chunked()) {
        if (auto length = parser_.content_length_remaining()) body_left_ = *length;
    }
    return body_left_.has_value();
}

std::uint64_t Request::read_body_to_file(platform::File& file, std::uint64_t offset, std::uint64_t most,
                                         std::error_code& ec, std::atomic<std::uint64_t>* progress) {
    ec.clear();
    // A request without a body ends here with 0 and no error; only an unfinished body of unknown
    // length is an error.
    if (!known_body_length()) {
        if (!parser_.is_done()) ec = std::make_error_code(std::errc::operation_not_supported);
        return 0;
    }
    // Checked before send_continue, so a client that waits for permission is not told to send a
    // body that will be refused.
    if (*body_left_ > most) {
        ec = std::make_error_code(std::errc::file_too_large);
        return 0;
    }
    if (!send_continue()) {
        ec = std::make_error_code(std::errc::broken_pipe);
        return 0;
    }
    std::uint64_t stored = 0;
    if (buffer_.size() > 0 && *body_left_ > 0) {  // what came in with the header
        auto held = buffer_.data();
        // With 100 bytes of body left and 160 in the buffer, 100 are stored and the other 60 stay
        // for the next request. They are consumed only after the write has succeeded, so a failed
        // one leaves the buffer and the count as they were.
        auto n = static_cast<std::size_t>(std::min<std::uint64_t>(held.size(), *body_left_));
        file.write_at(offset, held.data(), n, ec);
        if (ec) return 0;
        buffer_.consume(n);
        *body_left_ -= n;
        stored = n;
        if (progress) *progress += n;
    }
    while (*body_left_ > 0) {
        // At most 1 GiB at a time, which fits a 32-bit size_t: a body of 2.5 GiB goes in pieces of
        // 1, 1 and 0.5.
        auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(*body_left_, std::size_t{1} << 30));
        auto received = stream_.socket().receive_to_file(file, offset + stored, piece, limits_.transfer_idle, progress);
        *body_left_ -= received.stored;
        stored += received.stored;
        // The file failed here, not the connection, so failed_ stays unset. The bytes stored
        // before the error are already counted.
        if (received.store_error) {
            ec = received.store_error;
            return stored;
        }
        // A short piece without an error means that the peer closed early. A timeout keeps its own
        // code, so that a caller can tell a stalled peer from a lost one.
        if (received.receive_error || received.stored < piece) {
            failed_ = true;
            ec = received.receive_error == std::errc::timed_out ? received.receive_error
                                                                 : std::make_error_code(std::errc::connection_aborted);
            return stored;
        }
    }
    return stored;
}

std::size_t Request::read_body(void* data, std::size_t size, std::error_code& ec) {
    ec.clear();
    if (size == 0) return 0;
    if (!send_continue()) {
        ec = std::make_error_code(std::errc::broken_pipe);
        return 0;
    }
    if (body_left_ || known_body_length()) {
        if (*body_left_ == 0) return 0;
        // Cut to what is left of this body, so that a read never takes bytes of the next request.
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, *body_left_));
        std::size_t n;
        // Buffered bytes came first and must be handed out first. One call gives either these or
        // bytes from the socket, so it may return fewer than asked while more are to come.
        if (buffer_.size() > 0) {  // what came in with the header
            n = boost::asio::buffer_copy(boost::asio::buffer(data, size), buffer_.data());
            buffer_.consume(n);
        } else {
            // Renewed for each read: the limit is on silence, not on the length of the whole
            // upload.
            stream_.expire_after(limits_.transfer_idle);
            boost::system::error_code read_ec;
            n = stream_.read_into(data, size, read_ec);
            if (read_ec) {
                failed_ = true;
                ec = body_read_error(read_ec == boost::asio::error::eof ? http::error::partial_message : read_ec);
                return 0;
            }
        }
        *body_left_ -= n;
        return n;
    }
    // Loops because a read may bring only chunk framing, and returning 0 for that would tell the
    // caller that the body has ended.
    while (!parser_.is_done()) {
        auto& body = parser_.get().body();
        body.data = data;
        body.size = size;
        body.more = true;
        stream_.expire_after(limits_.transfer_idle);
        boost::system::error_code read_ec;
        http::read_some(stream_, buffer_, parser_, read_ec);
        // The parser reports need_buffer when `data` is full, which is no failure. It lowers
        // body.size by what it stored: 16384 offered and 16000 left means that 384 bytes came.
        if (read_ec == http::error::need_buffer) read_ec = {};
        std::size_t n = size - body.size;
        // Bytes may have been stored before the error, so both are handed back; a caller has to
        // look at `ec` even when the count is above 0.
        if (read_ec) {
            failed_ = true;
            ec = body_read_error(read_ec);
            return n;
        }
        if (n > 0) return n;
    }
    return 0;
}

bool Request::rest_of_body_can_be_read() const {
    if (body_complete()) return true;
    // A client that waits for "100 Continue" has not sent its body; one that did send a
    // large body, or one of unknown length, is cheaper to drop than to drain.
    if (continue_pending_) return false;
    if (body_left_) return *body_left_ <= body_drain_limit;
    auto length = parser_.content_length_remaining();
    return length && *length <= body_drain_limit;
}

template <typename Message>
void Request::stamp(Message& message) {
    // The answer tells the client when the connection will end after it, so that it
    // does not send another request into a closing connection.
    if (!rest_of_body_can_be_read()) keep_alive_ = false;
    // Set before keep_alive, which goes by the version: closing adds "Connection: close" for
    // HTTP/1.1, while staying open adds "Connection: keep-alive" for HTTP/1.0.
    message.version(parser_.get().version());
    message.set(http::field::server, server_name);
    message.set(http::field::date, date_now());
    message.keep_alive(keep_alive_);
}

void Request::send(Response& response) {
    answered_ = true;
    stamp(response);
    // Set for HEAD too, so that its header gives the length a GET would have.
    response.content_length(response.body().size());
    stream_.expire_after(limits_.transfer_idle);
    boost::system::error_code ec;
    http::response_serializer<http::string_body> serializer(response);
    if (is_head()) {
        http::write_header(stream_, serializer, ec);
    } else {
        http::write(stream_, serializer, ec);
    }
    if (ec) failed_ = true;
}

bool Request::send_header(ResponseHead& head) {
    answered_ = true;
    if (!head.has_content_length()) {
        chunked_ = parser_.get().version() >= 11;
        // Must come before stamp, which writes keep_alive_ into the header.
        if (!chunked_) keep_alive_ = false;
    }
    stamp(head);
    if (chunked_) head.chunked(true);
    stream_.expire_after(limits_.transfer_idle);
    http::response_serializer<http::empty_body> serializer(head);
    boost::system::error_code ec;
    http::write_header(stream_, serializer, ec);
    if (ec) failed_ = true;
    return !failed_;
}

std::optional<std::size_t> Request::write_some(const void* data, std::size_t size, std::chrono::milliseconds wait) {
    if (failed_) return std::nullopt;
    if (size == 0) return 0;  // in a chunked answer, an empty chunk would end the body
    static constexpr std::string_view chunk_end = "\r\n";
    // Opens a chunk as long as the whole of `data`: 1000 bytes give "3e8" and a line end. It is
    // appended because framing_ may still hold the end of the previous chunk.
    if (chunked_ && chunk_left_ == 0) {
        char size_line[24];
        int length = std::snprintf(size_line, sizeof size_line, "%zx\r\n", size);
        framing_.append(size_line, static_cast<std::size_t>(length));
        chunk_left_ = size;
    }
    // A later call may offer more than the chunk has left; the surplus has to wait for a chunk of
    // its own.
    if (chunked_) size = std::min(size, chunk_left_);
    // The framing still due, the bytes and, when they complete the chunk, its end go out in
    // one write. A write that took framing only is followed by another: the caller counts
    // bytes of its own.
    for (;;) {
        bool ends_chunk = chunked_ && size == chunk_left_;
        platform::ConstBuffer pieces[3];
        std::size_t count = 0;
        if (!framing_.empty()) pieces[count++] = {framing_.data(), framing_.size()};
        pieces[count++] = {data, size};
        if (ends_chunk) pieces[count++] = {chunk_end.data(), chunk_end.size()};
        std::error_code ec;
        std::size_t n = stream_.socket().write_some({pieces, count}, wait, ec);
        // framing_ and chunk_left_ keep their values, so the next call resumes where this one
        // stopped.
        if (ec == std::errc::timed_out) return 0;
        if (ec) {
            failed_ = true;
            return std::nullopt;
        }
        // Splits n in the order the pieces went out. For 1000 bytes behind 5 of framing, n = 1006
        // means 5 of framing, all the data and 1 byte of the chunk's end; the "\n" still due goes
        // into framing_ and leads the next write.
        std::size_t framing_sent = std::min(n, framing_.size());
        framing_.erase(0, framing_sent);
        std::size_t taken = std::min(n - framing_sent, size);
        if (!chunked_) return taken;
        chunk_left_ -= taken;
        if (ends_chunk && taken == size) framing_ = chunk_end.substr(n - framing_sent - taken);
        // Nothing written at all returns 0 instead of spinning; framing alone goes round again.
        if (taken > 0 || n == 0) return taken;
    }
}

bool Request::wait_for_room() {
    if (!failed_ && stream_.socket().wait_writable(limits_.transfer_idle)) return true;
    close_connection();
    return false;
}

bool Request::finish_chunks() {
    if (failed_) return false;
    // A HEAD answer can be marked chunked by its header, yet it has no body, so no end marker may
    // follow.
    if (is_head() || !chunked_) return true;
    if (chunk_left_ > 0) {  // a chunk cut short cannot be ended
        failed_ = true;
        return false;
    }
    // Appended behind whatever is still due of the last chunk's end.
    framing_ += "0\r\n\r\n";
    platform::ConstBuffer piece{framing_.data(), framing_.size()};
    stream_.expire_after(limits_.transfer_idle);
    if (!stream_.write_all({&piece, 1})) failed_ = true;
    return !failed_;
}

bool Request::finish() {
    if (failed_ || !keep_alive_ || !rest_of_body_can_be_read()) return false;
    char scratch[16 * 1024];
    std::error_code ec;
    // Reads on until 0, which means either the end of the body or an error; `ec` tells which.
    while (read_body(scratch, sizeof scratch, ec) > 0) {
    }
    return !ec && body_complete();
}

void respond(Request& request, unsigned status, std::string_view content_type, std::string body) {
    // The 11 stands for HTTP/1.1 and gives way to the request's own version in stamp.
    Response response(static_cast<http::status>(status), 11);
    // Beast knows no words for this one; the status is that of a resumable-upload protocol in wide use.
    if (status == checksum_mismatch_status) response.reason("Checksum Mismatch");
    response.set(http::field::content_type, content_type);
    response.set(http::field::cache_control, "no-store");
    response.body() = std::move(body);
    request.send(response);
}

void respond_page(Request& request, std::string body) {
    Response response(http::status::ok, 11);
    response.set(http::field::content_type, "text/html; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    response.set("Content-Security-Policy", "frame-ancestors 'none'");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    response.body() = std::move(body);
    request.send(response);
}

// Text that is not valid UTF-8 gets replacement characters; the library's default is to throw.
void respond_json(Request& request, const nlohmann::json& value) {
    respond(request, 200, "application/json; charset=utf-8",
            value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The day and month names follow the C locale, so they are the English ones HTTP requires only
// while the program's time locale stays "C".
std::string http_date(std::time_t seconds) {
    std::tm parts = platform::utc_time(seconds);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// The view points into the request's header and must not outlive it. A header that is present but
// empty gives an empty view, not nullopt.
std::optional<std::string_view> header_value(const Request& request, std::string_view name) {
    auto it = request.headers().find(name);
    if (it == request.headers().end()) return std::nullopt;
    return it->value();
}

}  // namespace dropvane

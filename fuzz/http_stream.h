/*
 * Turns the client's bytes into a list of requests with Beast's parser, then walks the server's
 * bytes by hand against that list. The requests must be parsed first: the reader needs them to
 * know whether a body follows a header and whether an interim answer was invited. It consumes one
 * view from the front, and the first problem it records ends the walk. The reader borrows both the
 * bytes and the request list, so they must outlive it, and it serves for a single pass.
 */
#pragma once

// Reads both sides of an HTTP/1.1 connection independently of the server: the requests a
// client sent, and the answers that came back, checked strictly for their form.

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dropvane::fuzz {

namespace http = boost::beast::http;

struct SentRequest {
    bool head = false;
    bool complete = false;          // header and body both arrived whole
    bool expects_continue = false;  // asked for "100 Continue" and has a body to send
};

// The requests at the start of `bytes`, as a server with this header limit parses them;
// the list stops at the first one whose header is incomplete or malformed.
inline std::vector<SentRequest> parse_requests(std::string_view bytes, std::uint32_t header_limit) {
    std::vector<SentRequest> requests;
    char scratch[4096];  // bodies are read through it and dropped
    while (!bytes.empty()) {
        http::request_parser<http::buffer_body> parser;
        // A header over the limit sets ec in the first feed, so that request gets no entry in the
        // list.
        parser.header_limit(header_limit);
        // Beast limits request bodies to 1 MB by default; a longer one would end in an error here
        // instead of being read through.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        boost::system::error_code ec;
        // The parser uses up the body's data and size as it writes, so both are set again before
        // each put. need_buffer only says that scratch is full, and clearing it lets a long body
        // go on in the next feed.
        auto feed = [&] {
            auto& body = parser.get().body();
            body.data = scratch;
            body.size = sizeof scratch;
            bytes.remove_prefix(parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec));
            if (ec == http::error::need_buffer) ec = {};
        };
        feed();
        // All the bytes are offered at once, so a header that is not done after one feed can never
        // be completed.
        if (ec || !parser.is_header_done()) break;
        const auto& header = parser.get();
        SentRequest request;
        request.head = header.method() == http::verb::head;
        // This must be worked out before the body is read: afterwards is_done() is true for every
        // whole request and no longer tells whether there was a body to wait for.
        request.expects_continue =
            !parser.is_done() && http::token_list(header[http::field::expect]).exists("100-continue");
        while (!parser.is_done() && !ec && !bytes.empty()) feed();
        request.complete = parser.is_done();
        requests.push_back(request);
        // After a cut or malformed body there is no known place where a next request could start.
        if (!request.complete) break;
    }
    return requests;
}

struct Answer {
    unsigned status = 0;
    bool closes = false;  // the server ends the connection after it
};

// Splits `bytes` into the answers it holds, interim "100 Continue" ones left out. The i-th
// final answer belongs to the i-th request; `head[i]` tells whether that one was HEAD.
// Sets `problem` and returns what was read so far when the bytes are not well-formed.
class AnswerReader {
public:
    AnswerReader(std::string_view bytes, const std::vector<SentRequest>& requests)
        : rest_(bytes), requests_(requests) {}

    std::vector<Answer> read_all(std::string& problem) {
        std::vector<Answer> answers;
        // Index of the request that last got a 100; SIZE_MAX stands for none. With one request, a
        // 100 sets it to 0 and the final answer raises answers.size() to 1, so the check after the
        // loop passes; a 100 alone leaves both at 0 and fails.
        std::size_t interim_for = SIZE_MAX;
        while (!rest_.empty() && problem_.empty()) {
            if (!answers.empty() && answers.back().closes) {
                fail("bytes after an answer that closes the connection");
                break;
            }
            // Only final answers are counted, so an interim one leaves the index on the same
            // request. An answer beyond the last request is read as one to a request other than
            // HEAD.
            std::size_t index = answers.size();
            auto answer = read_answer(index < requests_.size() && requests_[index].head);
            // read_answer returns nothing only after fail() has recorded why, so leaving here
            // never hides a problem.
            if (!answer) break;
            if (answer->status == 100) {
                if (interim_for == index) fail("two interim answers for one request");
                if (index >= requests_.size() || !requests_[index].expects_continue) {
                    fail("100 Continue to a request that did not ask for it");
                }
                interim_for = index;
                continue;
            }
            answers.push_back(*answer);
        }
        if (problem_.empty() && interim_for == answers.size()) fail("an interim answer without a final one");
        problem = problem_;
        return answers;
    }

private:
    void fail(std::string what) {
        // The first problem is kept, as later ones may merely follow from it.
        if (problem_.empty()) problem_ = std::move(what);
    }

    // Takes the next line off rest_ and returns it without its CRLF. A lone LF does not end a line
    // but stays in the text, where is_field_value refuses it in status lines and header values.
    std::optional<std::string_view> line() {
        std::size_t end = rest_.find("\r\n");
        if (end == std::string_view::npos) {
            fail("a line without CRLF");
            return std::nullopt;
        }
        std::string_view text = rest_.substr(0, end);
        rest_.remove_prefix(end + 2);
        return text;
    }

    static bool is_token_char(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    }
    static bool is_field_value(std::string_view value) {
        for (char c : value) {
            // Where char is signed, bytes from 0x80 would be negative and be taken for control
            // characters without this cast.
            auto byte = static_cast<unsigned char>(c);
            if ((byte < 0x20 && c != '\t') || byte == 0x7F) return false;
        }
        return value.empty() || (value.front() != ' ' && value.back() != ' ');
    }
    static std::string lower(std::string_view text) {
        std::string out(text);
        for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return out;
    }
    static std::optional<std::uint64_t> decimal(std::string_view text) {
        // Eighteen digits always fit in 64 bits, so the sum below cannot overflow.
        if (text.empty() || text.size() > 18) return std::nullopt;
        std::uint64_t value = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        return value;
    }

    bool skip(std::uint64_t count) {
        // Compared before the cut, because remove_prefix beyond the end of a view is undefined.
        if (count > rest_.size()) {
            fail("a body shorter than its framing says");
            return false;
        }
        rest_.remove_prefix(count);
        return true;
    }

    // Walks a chunked body to the end of its trailer. For "2\r\nhi\r\n0\r\n\r\n" it reads size 2,
    // skips "hi" and its CRLF, leaves the loop at size 0 and returns at the empty line.
    bool skip_chunks() {
        for (;;) {
            auto size_line = line();
            if (!size_line) return false;
            std::string_view digits = size_line->substr(0, size_line->find(';'));
            // Fifteen hex digits are 60 bits, so stoull cannot throw for range, and the digit test
            // keeps out the signs, blanks and "0x" that it would accept.
            if (digits.empty() || digits.size() > 15 ||
                digits.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
                fail("a malformed chunk size");
                return false;
            }
            std::uint64_t size = std::stoull(std::string(digits), nullptr, 16);
            if (size == 0) break;
            if (!skip(size)) return false;
            if (!rest_.starts_with("\r\n")) {
                fail("a chunk not followed by CRLF");
                return false;
            }
            rest_.remove_prefix(2);
        }
        for (;;) {  // trailer fields, then the empty line
            auto trailer = line();
            if (!trailer) return false;
            if (trailer->empty()) return true;
        }
    }

    std::optional<Answer> read_answer(bool head_request) {
        auto status_line = line();
        if (!status_line) return std::nullopt;
        // "HTTP/1.x NNN reason"
        std::string_view text = *status_line;
        // The shortest form, "HTTP/1.1 200 ", has 13 characters: the status at 9 to 11, a blank at
        // 12 that is required even when the reason is empty, and the reason from 13. The size is
        // tested first so that the indexing stays in bounds.
        if (text.size() < 13 || !(text.starts_with("HTTP/1.1 ") || text.starts_with("HTTP/1.0 ")) ||
            text[12] != ' ' || !decimal(text.substr(9, 3)) || text[9] < '1' || text[9] > '5' ||
            !is_field_value(text.substr(13))) {
            fail("a malformed status line");
            return std::nullopt;
        }
        Answer answer;
        answer.status = static_cast<unsigned>(*decimal(text.substr(9, 3)));
        bool http10 = text[7] == '0';

        int lengths = 0;
        std::uint64_t length = 0;
        std::optional<std::string> transfer_encoding;
        bool close_token = false, keep_alive_token = false;
        for (;;) {
            auto field = line();
            if (!field) return std::nullopt;
            if (field->empty()) break;
            std::size_t colon = field->find(':');
            if (colon == 0 || colon == std::string_view::npos) {
                fail("a header line without a name");
                return std::nullopt;
            }
            std::string_view name = field->substr(0, colon), value = field->substr(colon + 1);
            // Only one blank is taken off; a second one stays and makes is_field_value refuse the
            // line.
            if (value.starts_with(' ')) value.remove_prefix(1);
            for (char c : name) {
                if (!is_token_char(c)) {
                    fail("a header name that is not a token");
                    return std::nullopt;
                }
            }
            if (!is_field_value(value)) {
                fail("a header value with control characters or blanks at its ends");
                return std::nullopt;
            }
            std::string key = lower(name);
            if (key == "content-length") {
                auto parsed = decimal(value);
                if (!parsed) {
                    fail("a Content-Length that is not a number");
                    return std::nullopt;
                }
                ++lengths;
                length = *parsed;
            } else if (key == "transfer-encoding") {
                // This does not return at once; the check after the header loop ends the reading.
                if (transfer_encoding) fail("Transfer-Encoding twice");
                transfer_encoding = lower(value);
            } else if (key == "connection") {
                close_token = close_token || http::token_list(value).exists("close");
                keep_alive_token = keep_alive_token || http::token_list(value).exists("keep-alive");
            }
        }
        if (!problem_.empty()) return std::nullopt;
        // HTTP/1.1 connections persist unless "close" is said, HTTP/1.0 ones end unless
        // "keep-alive" is said.
        answer.closes = close_token || (http10 && !keep_alive_token);

        if (answer.status < 200) {
            // 100 is the only interim status accepted, and since it has no body it may not carry
            // any framing.
            if (answer.status != 100 || lengths > 0 || transfer_encoding) fail("a malformed interim answer");
            return problem_.empty() ? std::optional(answer) : std::nullopt;
        }
        if (lengths > 1) fail("Content-Length twice");
        if (lengths > 0 && transfer_encoding) fail("both Content-Length and Transfer-Encoding");
        if (transfer_encoding && *transfer_encoding != "chunked") fail("a transfer coding other than chunked");
        if (transfer_encoding && http10) fail("chunked coding in an HTTP/1.0 answer");
        // Without a length the body ends with the connection: only for an HTTP/1.0 client,
        // which knows no chunked coding, and only when the answer says it closes.
        bool until_close = !transfer_encoding && lengths == 0 && answer.status != 204 && answer.status != 304;
        // This holds for answers to HEAD too, although no body follows them.
        if (until_close && !(http10 && answer.closes)) fail("an answer with no length to a client that knows chunks");
        if (!problem_.empty()) return std::nullopt;

        // These answers end at the empty line whatever length they state: after a HEAD answer with
        // Content-Length: 2, the next byte already belongs to the next answer.
        bool body = !head_request && answer.status != 204 && answer.status != 304;
        if (body && until_close) {
            rest_ = {};
        } else if (body && ((transfer_encoding && !skip_chunks()) || (!transfer_encoding && !skip(length)))) {
            return std::nullopt;
        }
        return answer;
    }

    std::string_view rest_;
    const std::vector<SentRequest>& requests_;
    std::string problem_;
};

}  // namespace dropvane::fuzz

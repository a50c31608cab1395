#include "server/http.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "server/server.h"
#include "tests/unit/read_file.h"
#include "tests/unit/temp_dir.h"

namespace dropvane {
namespace {

// What a client that sends `input` (in two writes, split at `split` with a pause between
// them, so that the server reads the pieces separately) and then ends its side gets back
// from a connection.
std::string send_and_read(std::string_view input, const SharedState& state, std::size_t split = 0) {
    std::error_code ec;
    // Named, not a structured binding: clang 14 cannot capture one in a lambda.
    auto ends = platform::socket_pair().value();
    platform::Socket& client = ends.first;
    platform::Socket& server_end = ends.second;
    std::thread server([&, context = ServerContext{state, std::make_shared<SharedEventLoop>(), {}}] {
        serve_connection(server_end, context, HttpLimits{});
        server_end = {};  // the end of the connection, as the server closes it
    });
    for (std::string_view piece : {input.substr(0, split), input.substr(split)}) {
        platform::ConstBuffer buffer{piece.data(), piece.size()};
        if (!piece.empty()) {
            EXPECT_EQ(client.write_some({&buffer, 1}, std::chrono::seconds(5), ec), piece.size());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    client.shutdown_write();
    std::string answers;
    char buffer[4096];
    for (;;) {
        std::size_t n = client.read_some(buffer, sizeof buffer, std::chrono::seconds(10), ec);
        if (ec || n == 0) break;
        answers.append(buffer, n);
    }
    server.join();
    EXPECT_FALSE(ec);
    return answers;
}

SharedState test_state(const std::filesystem::path& recv_dir = {}) {
    auto state = std::make_shared<Locked<AppState>>();
    state->with_lock([&](AppState& s) {
        s.token = "Token2345678";
        s.port = 8686;
        s.recv_dir = recv_dir;
    });
    return state;
}

std::string exchange(std::string_view input) { return send_and_read(input, test_state()); }

// The status of each answer, with " close" when it announces the connection's end.
std::vector<std::string> summary(const std::string& answers) {
    std::vector<std::string> result;
    for (std::size_t at = answers.find("HTTP/1.1 "); at != std::string::npos;
         at = answers.find("HTTP/1.1 ", at + 1)) {
        std::size_t next = answers.find("HTTP/1.1 ", at + 1);
        std::string answer = answers.substr(at, next - at);
        result.push_back(answer.substr(9, 3) + (answer.find("\r\nConnection: close\r\n") != std::string::npos ? " close" : ""));
    }
    return result;
}

TEST(Connection, AnnouncesItsEndWhenABodyCannotBeReadAway) {
    using V = std::vector<std::string>;
    const std::string next = "GET /__ping HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Case {
        const char* what;
        std::string first;
        V expected;
    };
    const Case cases[] = {
        {"small body, ignored: read away", "POST /__ping HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc",
         {"200", "200"}},
        {"chunked body, ignored", "POST /__ping HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         {"200 close"}},
        {"body waiting for 100 Continue", "POST /__ping HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n",
         {"200 close"}},
        {"client asks to close", "GET /__ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", {"200 close"}},
        {"unreadable request", "GET /__ping HTTP/1.1\r\nHost : x\r\n\r\n", {"400 close"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(summary(exchange(c.first + next)), c.expected) << c.what;
    }
}

// A thread per connection reads whatever the network delivers: a request split anywhere,
// in its header or in its body (chunked, or of known length and read past the parser),
// reads as if it came whole, and the next request on the connection after it too.
TEST(Connection, ReadsRequestsSplitAtEveryByte) {
    TempDir recv;
    SharedState state = test_state(recv.path());
    const std::string bodies[] = {
        "Transfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n15;ext=1\r\nfghijklmnopqrstuvwxyz\r\n0\r\nTrailer: t\r\n\r\n",
        "Content-Length: 26\r\n\r\nabcdefghijklmnopqrstuvwxyz",
    };
    for (const std::string& body : bodies) {
        for (std::size_t split = 1; split < 400; ++split) {
            std::string id = "split" + std::to_string(split) + "of" + std::to_string(body.size());
            std::string input = "POST /Token2345678/up?u=" + id + "&o=0&t=26 HTTP/1.1\r\nHost: x\r\nX-Name: " + id +
                                ".txt\r\n" + body + "GET /__ping HTTP/1.1\r\nHost: x\r\n\r\n";
            if (split >= input.size()) break;
            std::string answers = send_and_read(input, state, split);
            ASSERT_EQ(summary(answers), (std::vector<std::string>{"200", "200"})) << "split at " << split << ": " << answers;
            EXPECT_NE(answers.find(R"({"done":true,"ok":true})"), std::string::npos) << "split at " << split;
            EXPECT_EQ(read_file(recv.path() / (id + ".txt")), "abcdefghijklmnopqrstuvwxyz") << "split at " << split;
        }
    }
}

// A body of unknown length streamed in pieces of many sizes, to a peer that takes less than
// a write holds: an HTTP/1.1 client reads it whole from its chunks, an HTTP/1.0 client as it
// is, up to the connection's end.
TEST(StreamedAnswer, ArrivesWholeHoweverTheWritesAreCut) {
    const std::string body = testing::patterned_bytes(3 * 1024 * 1024 + 7, 9);
    const std::size_t piece_sizes[] = {1, 2, 17, 4096, 65536, 1 << 20};
    for (const char* version : {"1.1", "1.0"}) {
        SCOPED_TRACE(version);
        auto ends = platform::socket_pair().value();
        std::string received;
        std::thread client([&] {
            char buffer[16 * 1024];
            std::error_code ec;
            while (std::size_t n = ends.first.read_some(buffer, sizeof buffer, std::chrono::seconds(10), ec)) {
                received.append(buffer, n);
            }
            EXPECT_FALSE(ec);
        });
        {
            SocketStream stream(ends.second);
            boost::beast::flat_buffer buffer;
            Request::Parser parser;
            boost::system::error_code ec;
            parser.put(boost::asio::buffer("GET /x HTTP/" + std::string(version) + "\r\nHost: x\r\n\r\n"), ec);
            ASSERT_TRUE(parser.is_done()) << ec.message();
            HttpLimits limits;
            Request request(stream, buffer, parser, std::nullopt, limits);
            ResponseHead head(http::status::ok, 11);
            ASSERT_TRUE(request.send_header(head));
            std::size_t sent = 0;
            for (std::size_t i = 0; sent < body.size(); ++i) {
                const std::size_t end = std::min(body.size(), sent + piece_sizes[i % std::size(piece_sizes)]);
                while (sent < end) {
                    std::optional<std::size_t> n =
                        request.write_some(body.data() + sent, end - sent, std::chrono::milliseconds(10));
                    ASSERT_TRUE(n.has_value());
                    if (*n == 0) {
                        ASSERT_TRUE(request.wait_for_room());
                    }
                    sent += *n;
                }
            }
            ASSERT_TRUE(request.finish_chunks());
        }
        ends.second = {};  // the connection's end
        client.join();

        http::response_parser<http::string_body> answer;
        answer.body_limit(std::numeric_limits<std::uint64_t>::max());
        answer.eager(true);
        boost::system::error_code ec;
        std::size_t used = answer.put(boost::asio::buffer(received), ec);
        if (!ec && !answer.is_done()) answer.put_eof(ec);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(used, received.size()) << "bytes after the answer";
        EXPECT_EQ(answer.chunked(), std::string_view(version) == "1.1");
        EXPECT_TRUE(answer.get().body() == body) << answer.get().body().size() << " bytes of " << body.size();
    }
}

}  // namespace
}  // namespace dropvane

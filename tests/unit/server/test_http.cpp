#include "server/http.h"

#include <gtest/gtest.h>

#include <thread>

#include "server/server.h"

namespace dropvane {
namespace {

// What a client that sends `input` and then ends its side gets back from a connection.
std::string exchange(std::string_view input) {
    std::error_code ec;
    auto [client, server_end] = platform::socket_pair(ec);
    EXPECT_FALSE(ec);
    platform::ConstBuffer piece{input.data(), input.size()};
    EXPECT_EQ(client.write_some({&piece, 1}, std::chrono::seconds(5), ec), input.size());
    client.shutdown_write();

    auto state = std::make_shared<Locked<AppState>>();
    state->with_lock([](AppState& s) {
        s.token = "Token2345678";
        s.port = 8686;
    });
    std::thread server([&, context = ServerContext{state, std::make_shared<SharedEventLoop>(), {}}] {
        serve_connection(server_end, context, HttpLimits{});
        server_end = {};  // the end of the connection, as the server closes it
    });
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

}  // namespace
}  // namespace dropvane

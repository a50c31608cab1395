/*
 * Gives tests a real server on a loopback port and a small blocking HTTP client to talk to it. The
 * listener is opened first and handed to the server; connect() then asks the server for its port,
 * and fetch() sends one request over a fresh connection.
 */
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "server/server.h"

namespace dropvane::testing {

// The program's server on a loopback port, with a state the test fills in.
class LoopbackServer {
public:
    explicit LoopbackServer(ServerContext context, HttpLimits limits = {})
        : server_(listen(), std::move(context), limits) {}
    explicit LoopbackServer(SharedState state)
        : LoopbackServer(ServerContext{std::move(state), std::make_shared<SharedEventLoop>(), {}}) {}

    std::uint16_t port() const { return server_.port(); }

    boost::asio::ip::tcp::socket connect() {
        boost::asio::ip::tcp::socket socket(io_);
        socket.connect({boost::asio::ip::address_v4::loopback(), port()});
        return socket;
    }

    // One request on a new connection, answered whole.
    http::response<http::string_body> fetch(http::verb method, const std::string& target,
                                            const std::string& body = {},
                                            const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        auto socket = connect();
        http::request<http::string_body> request(method, target, 11);
        request.set(http::field::host, "127.0.0.1");
        for (const auto& [name, value] : headers) request.set(name, value);
        request.body() = body;
        // Sets Content-Length from the body, so it has to come after the body is filled in.
        request.prepare_payload();
        http::write(socket, request);
        boost::beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        // Beast limits a response body by default; without this a large download would end in an
        // error.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        // An answer to HEAD can announce a length with no body after it, and the read would wait
        // for those bytes.
        if (method == http::verb::head) parser.skip(true);
        http::read(socket, buffer, parser);
        return parser.release();
    }

private:
    static platform::Listener listen() {
        std::error_code ec;
        // Port 0 lets the system choose a free one.
        auto listener = platform::Listener::listen_any_ipv4(0, ec);
        if (ec) throw std::system_error(ec, "listen");
        return listener;
    }

    // Sockets from connect() refer to this context, so they must not outlive the object.
    boost::asio::io_context io_;
    Server server_;
};

}  // namespace dropvane::testing

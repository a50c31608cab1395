#pragma once

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "server/server.h"

namespace dropvane::testing {

// The program's connection handling on a loopback port, with each connection served on
// a thread that is joined at the end.
class LoopbackServer {
public:
    explicit LoopbackServer(SharedState state) : state_(std::move(state)) {
        std::error_code ec;
        listener_ = platform::Listener::listen_any_ipv4(0, ec);
        if (ec) throw std::system_error(ec, "listen");
        accepting_ = std::thread([this] { accept_connections(); });
    }

    ~LoopbackServer() {
        stopping_ = true;
        try {
            connect().close();  // wakes the accepting thread
        } catch (const std::exception&) {
        }
        accepting_.join();
        for (auto& connection : connections_) connection.join();
    }

    std::uint16_t port() const { return listener_.port(); }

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
        request.prepare_payload();
        http::write(socket, request);
        boost::beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        if (method == http::verb::head) parser.skip(true);
        http::read(socket, buffer, parser);
        return parser.release();
    }

private:
    void accept_connections() {
        for (;;) {
            std::error_code ec;
            platform::Socket socket = listener_.accept(std::chrono::seconds(30), ec);
            if (stopping_) return;
            if (ec) continue;
            connections_.emplace_back(serve_connection, std::move(socket), state_, loop_, limits_);
        }
    }

    SharedState state_;
    SharedLoopHandle loop_ = std::make_shared<SharedEventLoop>();
    HttpLimits limits_;
    platform::Listener listener_;
    boost::asio::io_context io_;
    std::atomic<bool> stopping_ = false;
    std::thread accepting_;
    std::vector<std::thread> connections_;
};

}  // namespace dropvane::testing

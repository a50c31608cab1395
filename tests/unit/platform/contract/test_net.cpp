/*
 * Exercises the socket layer over real connections: a listener on a system-chosen port talks to a
 * Boost.Asio client on loopback, and connected pairs talk to each other within one thread. A read
 * has three outcomes to tell apart: bytes, zero bytes without an error when the peer has ended its
 * stream, and zero bytes with timed_out when nothing came. Listener tests run their client in a
 * second thread, and two of them use promises to hold it silent while a timeout is checked.
 * Receiving into a file reports connection errors and storage errors separately.
 */
#include "platform/net.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <fstream>
#include <future>
#include <thread>

#include "platform/files.h"
#include "tests/unit/read_file.h"
#include "tests/unit/temp_dir.h"

namespace dropvane::platform {
namespace {

// Reads exactly `size` bytes, or fails the test.
std::string read_exactly(Socket& socket, std::size_t size) {
    std::string data(size, '\0');
    std::size_t got = 0;
    // A stream may hand over fewer bytes than asked for, so the loop goes on from where the last
    // read stopped. The five seconds apply to one read, not to the whole amount.
    while (got < size) {
        std::error_code ec;
        std::size_t n = socket.read_some(data.data() + got, size - got, std::chrono::seconds(5), ec);
        if (ec || n == 0) {
            ADD_FAILURE() << "read ended after " << got << " bytes: " << ec.message();
            break;
        }
        got += n;
    }
    // After a failure this drops the unfilled zero bytes, so the caller compares what really
    // arrived.
    return data.substr(0, got);
}

TEST(Net, ListenerAndSocketsTalkWithTimeouts) {
    std::error_code ec;
    Listener listener = Listener::listen_any_ipv4(0, ec);
    ASSERT_FALSE(ec);
    // Port 0 lets the system pick a free port, and port() has to report the one picked because the
    // client connects to it.
    ASSERT_NE(listener.port(), 0);

    Listener taken = Listener::listen_any_ipv4(listener.port(), ec);
    EXPECT_TRUE(ec) << "a port in use cannot be bound twice";

    std::thread client([port = listener.port()] {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket peer(io);
        peer.connect({boost::asio::ip::address_v4::loopback(), port});
        // The length 4 leaves out the literal's terminating zero.
        boost::asio::write(peer, boost::asio::buffer("ping", 4));
        char answer[4];
        boost::asio::read(peer, boost::asio::buffer(answer));
        EXPECT_EQ(std::string(answer, 4), "pong");
    });
    Socket socket = listener.accept(std::chrono::seconds(30), ec);
    ASSERT_FALSE(ec);
    ASSERT_TRUE(socket.peer_address());
    EXPECT_TRUE(socket.peer_address()->is_loopback());
    EXPECT_EQ(socket.peer_address()->to_string(), "127.0.0.1");

    char buffer[8];
    std::size_t got = 0;
    // "ping" may arrive in parts. Asking for 4 - got keeps each read inside the four bytes
    // expected.
    while (got < 4) {
        std::size_t n = socket.read_some(buffer + got, 4 - got, std::chrono::seconds(5), ec);
        ASSERT_FALSE(ec);
        ASSERT_GT(n, 0u);
        got += n;
    }
    EXPECT_EQ(std::string(buffer, 4), "ping");
    // Two separate pieces go out in one call, and the result counts both: 2 + 2 = 4.
    ConstBuffer pieces[] = {{"po", 2}, {"ng", 2}};
    EXPECT_EQ(socket.write_some(pieces, std::chrono::seconds(5), ec), 4u);
    // The client's socket closes when its lambda returns, so after the join the end of the stream
    // is certain to follow.
    client.join();

    // The client has closed: a read ends with 0 and no error.
    EXPECT_EQ(socket.read_some(buffer, sizeof buffer, std::chrono::seconds(5), ec), 0u);
    EXPECT_FALSE(ec);
}

TEST(Net, ReadTimesOutWhenNothingArrives) {
    std::error_code ec;
    Listener listener = Listener::listen_any_ipv4(0, ec);
    ASSERT_FALSE(ec);
    // Keeps the client connected until the checks are done. Were it to return earlier, its socket
    // would close and the read would see the end of the stream instead of a timeout.
    std::promise<void> checked;
    std::thread client([port = listener.port(), done = checked.get_future()]() mutable {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket peer(io);
        peer.connect({boost::asio::ip::address_v4::loopback(), port});
        done.wait();  // connected, silent
    });
    Socket socket = listener.accept(std::chrono::seconds(30), ec);
    ASSERT_FALSE(ec);
    char buffer[8];
    EXPECT_EQ(socket.read_some(buffer, sizeof buffer, std::chrono::milliseconds(100), ec), 0u);
    EXPECT_EQ(ec, std::errc::timed_out);
    EXPECT_FALSE(socket.wait_readable(std::chrono::milliseconds(50)));
    // Must come before the join, since the client waits for it and the join would never return.
    checked.set_value();
    client.join();
}

TEST(Net, ReceivesStraightIntoAFile) {
    std::error_code ec;
    Listener listener = Listener::listen_any_ipv4(0, ec);
    ASSERT_FALSE(ec);
    std::string data(3 * 1024 * 1024 + 5, '\0');
    // Bytes repeat every 256 within a 4096-byte block, and the next block is shifted by one: byte
    // 0 is 0, byte 4096 is 28672 + 1, which is 1 modulo 256. A block stored in its neighbour's
    // place therefore changes the content.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
    // Two gates for the client, passed in order: `stored` opens after the first receive,
    // `checked_timeout` after the receive that must time out. Past both, it sends its last seven
    // bytes and closes.
    std::promise<void> stored, checked_timeout;
    std::thread client([&, port = listener.port()] {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket peer(io);
        peer.connect({boost::asio::ip::address_v4::loopback(), port});
        boost::asio::write(peer, boost::asio::buffer(data));
        stored.get_future().wait();
        checked_timeout.get_future().wait();
        boost::asio::write(peer, boost::asio::buffer("the end", 7));
    });
    Socket socket = listener.accept(std::chrono::seconds(30), ec);
    ASSERT_FALSE(ec);
    TempDir dir;
    File file = File::open(dir.path() / "part", File::Mode::write_create).value();
    // Fills offsets 0 to 3, which is why the receive below starts at offset 4.
    file.write_at(0, "keep", 4, ec);

    // Everything asked for, at the offset, and the bytes before it left alone; the progress
    // counts every byte stored.
    std::atomic<std::uint64_t> progress{0};
    auto received = socket.receive_to_file(file, 4, data.size(), std::chrono::seconds(5), &progress);
    EXPECT_EQ(received.stored, data.size());
    EXPECT_EQ(progress, data.size());
    EXPECT_FALSE(received.receive_error);
    EXPECT_FALSE(received.store_error);
    stored.set_value();

    // Nothing comes: the wait ends as a failure of the connection.
    received = socket.receive_to_file(file, 4 + data.size(), 100, std::chrono::milliseconds(100));
    EXPECT_EQ(received.stored, 0u);
    EXPECT_EQ(received.receive_error, std::errc::timed_out);
    checked_timeout.set_value();

    // The peer closes early: what came is stored, with no error.
    received = socket.receive_to_file(file, 4 + data.size(), 100, std::chrono::seconds(5), &progress);
    client.join();
    EXPECT_EQ(received.stored, 7u);
    // The counter is added to across calls, not restarted: 3145733 from the first receive plus 7
    // now.
    EXPECT_EQ(progress, data.size() + 7);
    EXPECT_FALSE(received.receive_error);
    EXPECT_FALSE(received.store_error);

    std::string content = read_file(dir.path() / "part");
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of content; the size is
    // shown instead.
    EXPECT_TRUE(content == "keep" + data + "the end") << "the file holds " << content.size() << " bytes";
}

TEST(Net, ReceivingIntoAFileThatCannotBeWrittenIsAStoreError) {
    auto [a, b] = socket_pair().value();
    std::error_code ec;
    TempDir dir;
    std::ofstream(dir.path() / "read-only") << "x";
    // Opened for reading, so the bytes arrive from the socket but storing them must fail.
    File file = File::open(dir.path() / "read-only", File::Mode::read).value();
    ConstBuffer piece{"bytes", 5};
    EXPECT_EQ(a.write_some({&piece, 1}, std::chrono::seconds(5), ec), 5u);
    auto received = b.receive_to_file(file, 0, 5, std::chrono::seconds(5));
    EXPECT_EQ(received.stored, 0u);
    EXPECT_TRUE(received.store_error);
    EXPECT_FALSE(received.receive_error);
}

TEST(Net, APeerIsGoneOnlyOnceItHasClosed) {
    auto [a, b] = socket_pair().value();
    EXPECT_FALSE(b.peer_gone());
    std::error_code ec;
    ConstBuffer next{"next request", 12};
    EXPECT_EQ(a.write_some({&next, 1}, std::chrono::seconds(5), ec), 12u);
    // Makes sure the bytes have arrived, so the next check runs with data really waiting.
    ASSERT_TRUE(b.wait_readable(std::chrono::seconds(5)));
    EXPECT_FALSE(b.peer_gone()) << "bytes waiting are no end";
    EXPECT_EQ(read_exactly(b, 12), "next request") << "asking took nothing";
    // Replacing the socket with an empty one closes this end. The end of a stream also counts as
    // readable, so the wait below returns true for it.
    a = Socket();
    ASSERT_TRUE(b.wait_readable(std::chrono::seconds(5)));
    EXPECT_TRUE(b.peer_gone());
}

TEST(Net, SocketPairIsAConnectedStreamWithTimeouts) {
    auto [a, b] = socket_pair().value();
    std::error_code ec;
    EXPECT_FALSE(a.peer_address());
    EXPECT_FALSE(b.peer_address());

    ConstBuffer ping[] = {{"pi", 2}, {"ng", 2}};
    EXPECT_EQ(a.write_some(ping, std::chrono::seconds(5), ec), 4u);
    EXPECT_EQ(read_exactly(b, 4), "ping");
    ConstBuffer pong{"pong", 4};
    EXPECT_EQ(b.write_some({&pong, 1}, std::chrono::seconds(5), ec), 4u);
    EXPECT_EQ(read_exactly(a, 4), "pong");

    char buffer[8];
    EXPECT_EQ(a.read_some(buffer, sizeof buffer, std::chrono::milliseconds(50), ec), 0u);
    EXPECT_EQ(ec, std::errc::timed_out) << "nothing to read";

    // A peer that does not read: writes fill what the system buffers, then time out.
    std::string block(64 * 1024, 'x');
    ConstBuffer piece{block.data(), block.size()};
    std::size_t written = 0;
    // The bound of 1000 rounds, about 62 MiB, ends the test should writes never time out.
    for (int i = 0; i < 1000; ++i) {
        written += a.write_some({&piece, 1}, std::chrono::milliseconds(50), ec);
        if (ec) break;
    }
    EXPECT_EQ(ec, std::errc::timed_out);
    EXPECT_GT(written, 0u);
    // Reading back exactly `written` bytes confirms the count and empties the stream for the steps
    // below.
    EXPECT_EQ(read_exactly(b, written).size(), written);

    // One side ends its writing: the other reads the end, and can still send.
    b.shutdown_write();
    EXPECT_EQ(a.read_some(buffer, sizeof buffer, std::chrono::seconds(5), ec), 0u);
    // `ec` still held the timeout from the filling loop, so this also shows that a successful call
    // clears it.
    EXPECT_FALSE(ec);
    EXPECT_EQ(a.write_some(ping, std::chrono::seconds(5), ec), 4u);
    EXPECT_EQ(read_exactly(b, 4), "ping");

    // Writing to a closed peer fails with an error and raises no signal.
    a = Socket();
    EXPECT_EQ(b.write_some({&pong, 1}, std::chrono::seconds(5), ec), 0u);
    EXPECT_TRUE(ec);
}

TEST(Net, LoopbackAddresses) {
    IpAddress v4;
    v4.bytes = {127, 1, 2, 3};
    EXPECT_TRUE(v4.is_loopback());
    // The first address block past 127.x.x.x, all of which is loopback for IPv4.
    v4.bytes = {128, 0, 0, 1};
    EXPECT_FALSE(v4.is_loopback());
    IpAddress v6;
    v6.v6 = true;
    v6.bytes[15] = 1;
    EXPECT_TRUE(v6.is_loopback());
    EXPECT_EQ(v6.to_string(), "::1");
    // The address is now ::101. Its last byte is still 1, so the check has to look at the bytes
    // before it too.
    v6.bytes[14] = 1;
    EXPECT_FALSE(v6.is_loopback());
}

}  // namespace
}  // namespace dropvane::platform

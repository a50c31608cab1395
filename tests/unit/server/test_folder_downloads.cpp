// POSIX only: counts the process's threads in /proc.
#include "server/downloads.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/unit/eventually.h"
#include "tests/unit/string_sink.h"
#include "tests/unit/temp_dir.h"
#include "tests/unit/thread_count.h"
#include "folders/walk.h"
#include "platform/shutdown.h"
#include "tests/unit/server/loopback_server.h"

namespace dropvane {
namespace {

using testing::TempTree;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::string_view disposition = "attachment; filename=\"top.zip\"; filename*=UTF-8''top.zip";

// A server on loopback that shares one folder as item 1.
class FolderServer {
public:
    // The members are built before this body runs, so the server already exists and the state is
    // filled under its lock. The id 1 is the one in the path /f/1/ that download() asks for.
    explicit FolderServer(const std::filesystem::path& folder) {
        state_->with_lock([&](AppState& s) {
            s.token = "TokenToken23";
            s.items.push_back({folder, "top", std::nullopt, 1, true});
        });
    }

    std::uint16_t port() const { return server_.port(); }

private:
    SharedState state_ = std::make_shared<Locked<AppState>>();
    // Built from state_, so it must stay declared after it.
    testing::LoopbackServer server_{state_};
};

struct Download {
    http::response<http::string_body> response;
    bool complete = false;
};

// Each line in `extra_headers` must bring its own line end, since only the blank line that closes
// the header is added.
Download download(FolderServer& server, std::string_view extra_headers = "") {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    std::string request = "GET /TokenToken23/f/1/top.zip HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extra_headers) + "\r\n";
    asio::write(socket, asio::buffer(request));
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Beast's default limit on a body would make a large archive look like a failed read.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    boost::system::error_code ec;
    http::read(socket, buffer, parser, ec);
    Download result;
    // A connection closed before the last chunk sets ec, so a cut reply keeps its status but does
    // not count as complete.
    result.complete = !ec && parser.is_done();
    result.response = parser.release();
    return result;
}

class FolderDownload : public ::testing::Test {
protected:
    // Writing to a socket whose client has gone raises SIGPIPE, which by default ends the whole
    // process.
    void SetUp() override { platform::ignore_broken_pipes(); }
    TempTree tree;
};

TEST_F(FolderDownload, SendsTheArchiveInChunksTheSameEachTime) {
    tree.file("top/a.txt", "alpha");
    tree.file("top/sub/b.bin", testing::patterned_bytes(3 * 1024 * 1024, 5));
    tree.folder("top/empty");
    std::string direct;
    {
        // The expected archive is made here without the server. The comparison below is byte for
        // byte, so it also fails if two runs differ, for example in a stored time.
        ZipStreamWriter writer(std::make_unique<testing::StringSink>(direct));
        ASSERT_FALSE(add_folder(writer, tree / "top", "top"));
        ASSERT_FALSE(writer.finish());
    }

    FolderServer server(tree / "top");
    Download first = download(server);
    Download second = download(server, "Range: bytes=0-9\r\n");  // not looked at
    for (const Download* d : {&first, &second}) {
        ASSERT_TRUE(d->complete);
        const auto& response = d->response;
        EXPECT_EQ(response.result_int(), 200);
        EXPECT_EQ(response[http::field::content_type], "application/zip");
        EXPECT_EQ(response[http::field::content_disposition], disposition);
        EXPECT_EQ(response[http::field::cache_control], "no-store");
        // The archive's size is not known when the header goes out, hence chunks and no length;
        // ranges are not offered either.
        EXPECT_TRUE(response.chunked());
        EXPECT_EQ(response.count(http::field::content_length), 0u);
        EXPECT_EQ(response.count(http::field::accept_ranges), 0u);
        EXPECT_TRUE(response.body() == direct);
    }
}

TEST_F(FolderDownload, AnArchiveCutShortNeverLooksFinished) {
    // This folder is never created, yet the answer has already begun with a 200 when that comes
    // out. The missing end of the chunked body is then what tells the client.
    FolderServer server(tree / "gone");
    Download result = download(server);
    EXPECT_EQ(result.response.result_int(), 200);
    EXPECT_FALSE(result.complete);
}

TEST_F(FolderDownload, StoppingTheDownloadEndsTheProducer) {
    tree.file("top/first.txt", "first");
    std::filesystem::path big = tree.file("top/large.bin", "");
    std::filesystem::resize_file(big, std::uint64_t{256} << 30);  // far more than is ever read here
    FolderServer server(tree / "top");
    // The thread checker's run-time starts a helper thread along with the process's first
    // thread; let it do so before counting.
    std::thread([] {}).join();
    // Counted after the server is built, so its own threads are in the baseline.
    const int threads_before = thread_count();

    {
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
        asio::write(socket, asio::buffer(std::string("GET /TokenToken23/f/1/top.zip HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
        std::vector<char> piece(64 * 1024);
        std::size_t received = 0;
        while (received < 4 * 1024 * 1024) received += socket.read_some(asio::buffer(piece));
        // The request thread and the producer are both running now.
        EXPECT_GE(thread_count(), threads_before + 2);
    }  // the phone goes away
    // The threads end some time after the socket closes, so the count is polled until it is back
    // at the baseline.
    EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; }))
        << thread_count() << " threads, " << threads_before << " before";
}

}  // namespace
}  // namespace dropvane

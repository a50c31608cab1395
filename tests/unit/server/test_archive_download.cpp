// POSIX only: counts the process's threads in /proc.
#include "server/archive_download.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "folders/walk.h"
#include "platform/shutdown.h"
#include "tests/unit/eventually.h"
#include "tests/unit/server/loopback_server.h"
#include "tests/unit/string_sink.h"
#include "tests/unit/temp_dir.h"
#include "tests/unit/thread_count.h"

namespace dropvane {
namespace {

using testing::TempTree;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The whole header value the server must send, compared character for character: the quoted file
// name, then the same name in the UTF-8 form.
constexpr std::string_view disposition = "attachment; filename=\"top.zip\"; filename*=UTF-8''top.zip";

// A server on loopback that shares one folder as item 1.
class FolderServer {
public:
    // The server is already running on the shared state when this body executes, so the token and
    // the item are put in under the lock. The item has no size (nullopt), id 1 and the folder flag
    // set, and download() asks for it with that token, id and name.
    explicit FolderServer(const std::filesystem::path& folder) {
        state_->with_lock([&](AppState& s) {
            s.token = "TokenToken23";
            s.items.push_back({folder, "top", std::nullopt, 1, true});
        });
    }

    std::uint16_t port() const { return server_.port(); }

private:
    // Must stay above server_: members are initialised in order of declaration, and server_ is
    // built from this pointer.
    SharedState state_ = std::make_shared<Locked<AppState>>();
    testing::LoopbackServer server_{state_};
};

// What one request brought back. The response holds whatever arrived, so a cut answer still has
// its status and headers to look at; complete tells whether the message ended as its headers
// promised.
struct Download {
    http::response<http::string_body> response;
    bool complete = false;
};

// Sends one request on a fresh connection and blocks until the answer ends or breaks off. Each
// line in extra_headers must bring its own "\r\n", because the blank line that closes the request
// is added directly behind it.
Download download(FolderServer& server, std::string_view extra_headers = "", std::string_view method = "GET") {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    std::string request = std::string(method) + " /TokenToken23/f/1/top.zip HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                          std::string(extra_headers) + "\r\n";
    asio::write(socket, asio::buffer(request));
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // The parser would otherwise report a body over its default limit as an error, and a large
    // archive would look like one cut short.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // An answer to HEAD states a Content-Length but sends no body; without this the parser would
    // wait for bytes that never come.
    if (method == "HEAD") parser.skip(true);
    boost::system::error_code ec;
    http::read(socket, buffer, parser, ec);
    Download result;
    // Read before release() moves the message out of the parser. A connection that closes before
    // Content-Length bytes have come sets ec, so the result is then not complete.
    result.complete = !ec && parser.is_done();
    result.response = parser.release();
    return result;
}

class FolderDownload : public ::testing::Test {
protected:
    void SetUp() override { platform::ignore_broken_pipes(); }
    TempTree tree;
};

// Builds the archive once straight into a string and then holds every answer of the server against
// it byte for byte, which works only if the same folder gives the same bytes each time.
TEST_F(FolderDownload, SendsTheArchiveWithItsLengthWholeOrAsOneRange) {
    tree.file("top/a.txt", "alpha");
    tree.file("top/sub/b.bin", testing::patterned_bytes(3 * 1024 * 1024, 5));
    tree.folder("top/empty");
    std::string direct;
    {
        // The writer owns the sink, which writes into direct, so the inner scope ends both before
        // the string is measured. A result that tests true from add_folder or finish means
        // failure.
        ZipStreamWriter writer(std::make_unique<testing::StringSink>(direct));
        ASSERT_FALSE(add_folder(writer, tree / "top", "top"));
        ASSERT_FALSE(writer.finish());
    }
    const std::string size = std::to_string(direct.size());

    FolderServer server(tree / "top");
    Download whole = download(server);
    ASSERT_TRUE(whole.complete);
    const auto& response = whole.response;
    EXPECT_EQ(response.result_int(), 200);
    EXPECT_EQ(response[http::field::content_type], "application/zip");
    EXPECT_EQ(response[http::field::content_disposition], disposition);
    EXPECT_EQ(response[http::field::cache_control], "no-store");
    EXPECT_EQ(response[http::field::accept_ranges], "bytes");
    EXPECT_FALSE(response.chunked());
    EXPECT_EQ(response[http::field::content_length], size);
    EXPECT_TRUE(response.body() == direct);
    const std::string etag(response[http::field::etag]);
    // The two quotes belong to the value, so 33 characters stand between them.
    EXPECT_EQ(etag.size(), 35u);
    // Checks only that the date is there: a missing field reads as empty, and its substr would
    // have size 0.
    EXPECT_EQ(response[http::field::last_modified].substr(0, 4).size(), 4u);

    // HEAD must describe the same archive as GET, length and ETag included, while sending none of
    // it.
    Download head_only = download(server, "", "HEAD");
    const auto& head = head_only.response;
    EXPECT_EQ(head.result_int(), 200);
    EXPECT_TRUE(head.body().empty());
    for (auto field : {http::field::content_length, http::field::etag, http::field::last_modified,
                       http::field::accept_ranges, http::field::content_disposition})
        EXPECT_EQ(head[field], response[field]);

    // first and length give the slice of the direct archive that the body must equal. A 416 answer
    // has no slice, so both stay 0 there.
    struct RangeCase {
        std::string headers;
        unsigned status;
        std::uint64_t first, length;
    };
    const std::uint64_t n = direct.size();
    // Both ends of a range count, so 0-9 is ten bytes. An end past the archive is cut back: n-1 to
    // n+100 leaves one byte. A start at n has nothing to send and gives 416. With If-Range the
    // part is sent only for the exact ETag; the weak form, another tag and even the archive's own
    // date bring the whole archive with 200.
    const std::vector<RangeCase> cases = {
        {"Range: bytes=0-9\r\n", 206, 0, 10},
        {"Range: bytes=1000-\r\n", 206, 1000, n - 1000},
        {"Range: bytes=-50\r\n", 206, n - 50, 50},
        {"Range: bytes=" + std::to_string(n - 1) + "-" + std::to_string(n + 100) + "\r\n", 206, n - 1, 1},
        {"Range: bytes=2000-2999\r\nIf-Range: " + etag + "\r\n", 206, 2000, 1000},
        {"Range: bytes=2000-2999\r\nIf-Range: W/" + etag + "\r\n", 200, 0, n},
        {"Range: bytes=2000-2999\r\nIf-Range: \"z0\"\r\n", 200, 0, n},
        {"Range: bytes=2000-2999\r\nIf-Range: " + std::string(response[http::field::last_modified]) + "\r\n", 200, 0,
         n},
        {"Range: bytes=" + size + "-\r\n", 416, 0, 0},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.headers);
        Download d = download(server, c.headers);
        ASSERT_TRUE(d.complete);
        EXPECT_EQ(d.response.result_int(), c.status);
        // A refused range still tells the real size, with "*" in place of the positions, so the
        // client can ask again properly.
        if (c.status == 416) {
            EXPECT_EQ(d.response[http::field::content_range], "bytes */" + size);
            continue;
        }
        EXPECT_EQ(d.response[http::field::etag], etag);
        EXPECT_TRUE(d.response.body() == direct.substr(c.first, c.length));
        // Content-Range names the last byte, not the one after it: first 2000 and length 1000 give
        // "bytes 2000-2999/" and the size.
        if (c.status == 206) {
            EXPECT_EQ(d.response[http::field::content_range],
                      "bytes " + std::to_string(c.first) + "-" + std::to_string(c.first + c.length - 1) + "/" + size);
        }
    }
}

// Archives the folder as it is on disk at the time of the call, so call it after the change under
// test and before the next one. It uses EXPECT because the fatal ASSERT macros work only in
// functions that return void.
std::string walked_archive(const std::filesystem::path& folder) {
    std::string archive;
    ZipStreamWriter writer(std::make_unique<testing::StringSink>(archive));
    EXPECT_FALSE(add_folder(writer, folder, "top"));
    EXPECT_FALSE(writer.finish());
    return archive;
}

// The plan is kept a while for the requests that follow: a file changed in place is met
// when it is sent, which cuts that answer short and drops the plan; a file added shows at
// once, as its folder changed.
void set_modified(const std::filesystem::path& path, std::time_t seconds) {
    // Access and modification time both get the same whole second.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Every sized archive says when it last changed: the newest of its entries, folders too, so
// a folder without a file has a date as well.
TEST_F(FolderDownload, EverySizedArchiveCarriesItsLengthETagAndDate) {
    // One folder tree with the times to give it. An empty folder name stands for the top folder
    // itself.
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::time_t>> folders, files;  // set in this order
        std::time_t newest;
    };
    // The newest time sits in a different place in each case: on the top folder, on a folder in
    // the middle of the list, and on a file. Inner folders come before outer ones because making
    // "a/b" would change the time of "a". The odd second in 1700000001 must survive, though the
    // classic ZIP time field counts in steps of two.
    const Case cases[] = {
        {"empty", {{"", 1500000000}}, {}, 1500000000},
        {"only empty folders", {{"a/b", 1400000000}, {"a", 1600000000}, {"", 1500000000}}, {}, 1600000000},
        {"files", {{"a", 1400000000}, {"", 1400000000}}, {{"a/x.txt", 1700000001}, {"y.txt", 1500000000}}, 1700000001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::path top = tree.folder(c.name);
        // All files are written before any time is set, and folders get theirs last, since
        // creating an entry updates the time of the folder that holds it.
        for (const auto& [file, seconds] : c.files) tree.file(c.name + "/" + file, "content");
        for (const auto& [file, seconds] : c.files) set_modified(top / file, seconds);
        for (const auto& [folder, seconds] : c.folders) {
            tree.folder(c.name + "/" + folder);
            set_modified(top / folder, seconds);
        }
        FolderServer server(top);
        for (const char* method : {"GET", "HEAD"}) {
            SCOPED_TRACE(method);
            Download d = download(server, "", method);
            ASSERT_TRUE(d.complete);
            EXPECT_EQ(d.response.result_int(), 200);
            EXPECT_EQ(d.response[http::field::etag].size(), 35u);
            EXPECT_EQ(d.response[http::field::last_modified], http_date(c.newest));
            if (std::string_view(method) == "GET")
                EXPECT_EQ(d.response[http::field::content_length], std::to_string(d.response.body().size()));
            else
                EXPECT_FALSE(d.response[http::field::content_length].empty());
        }
    }
}

// Walks a kept plan through its life: a first download makes it, a file changed in place makes the
// next answer break off, and the request after that is planned anew. By then the old ETag no
// longer matches, so the resume gets 200 and the whole archive.
TEST_F(FolderDownload, AChangedFolderGetsANewETagAndAStaleResumeTheWholeArchive) {
    tree.file("top/a.txt", "alpha");
    tree.file("top/b.txt", "beta");
    // A folder changed just before its planning is planned anew every time.
    std::filesystem::last_write_time(tree / "top", std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    FolderServer server(tree / "top");
    Download before = download(server);
    const std::string etag(before.response[http::field::etag]);
    // The file grows from 4 to 16 bytes while the folder keeps its entries, so the length already
    // planned no longer fits.
    tree.file("top/b.txt", "beta, longer now");
    const std::string resume = "Range: bytes=100-\r\nIf-Range: " + etag + "\r\n";
    EXPECT_FALSE(download(server, resume).complete);
    Download resumed = download(server, resume);
    ASSERT_TRUE(resumed.complete);
    EXPECT_EQ(resumed.response.result_int(), 200);
    EXPECT_NE(resumed.response[http::field::etag], etag);
    EXPECT_TRUE(resumed.response.body() == walked_archive(tree / "top"));

    // Unlike the change to b.txt, a new entry changes the folder itself, so the very next download
    // is complete and no broken answer comes in between.
    tree.file("top/c.txt", "gamma");
    Download grown = download(server);
    ASSERT_TRUE(grown.complete);
    EXPECT_NE(grown.response[http::field::etag], resumed.response[http::field::etag]);
    EXPECT_TRUE(grown.response.body() == walked_archive(tree / "top"));
}

TEST_F(FolderDownload, AFileThatChangesWhileSentCutsTheAnswerShort) {
    // Far more than the pipe and the socket hold, so the producer is still reading it when
    // the file changes.
    std::filesystem::path big = tree.file("top/big.bin", "");
    // Growing the file this way gives 1 GiB of zeros without writing them, and on most file
    // systems without using the disk space.
    std::filesystem::resize_file(big, std::uint64_t{1} << 30);
    FolderServer server(tree / "top");
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    asio::write(socket, asio::buffer(std::string("GET /TokenToken23/f/1/top.zip HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
    boost::beast::flat_buffer buffer;
    // Only the header goes through the parser; the body is then read raw from the socket in
    // pieces, so it is never held in memory as a whole.
    http::response_parser<http::buffer_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    http::read_header(socket, buffer, parser);
    // The file's 1073741824 bytes plus 460 for the rest of the archive, 1073742284 in all. A
    // change to the archive layout or to the entry names changes the small terms.
    const std::uint64_t length = (std::uint64_t{1} << 30) + 63 + 24 + 70 + 24 + 87 + 94 + 98;
    ASSERT_EQ(parser.content_length().value_or(0), length);
    std::vector<char> piece(64 * 1024);
    std::uint64_t received = 0;
    boost::system::error_code ec;
    while (received < 4 * 1024 * 1024) received += socket.read_some(asio::buffer(piece), ec);
    // Halved to 512 MiB once more than 4 MiB has been received, so the sender meets the new end
    // far ahead of where it reads.
    std::filesystem::resize_file(big, std::uint64_t{1} << 29);
    while (!ec) received += socket.read_some(asio::buffer(piece), ec);
    // The server closes in an orderly way rather than with a reset; the client learns of the loss
    // from the missing bytes.
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_LT(received, length);
}

// The shared folder was never made. The status is 200 all the same, so the unfinished body is the
// only sign of the failure, and it must not parse as a complete answer.
TEST_F(FolderDownload, AnArchiveCutShortNeverLooksFinished) {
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
    // Counted after the server has started, so its own threads are part of the number that must be
    // reached again at the end.
    const int threads_before = thread_count();

    {
        // Leaving this scope closes the socket in the middle of the body, which is the event under
        // test.
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
        asio::write(socket,
                    asio::buffer(std::string("GET /TokenToken23/f/1/top.zip HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
        std::vector<char> piece(64 * 1024);
        std::size_t received = 0;
        while (received < 4 * 1024 * 1024) received += socket.read_some(asio::buffer(piece));
        // The request thread and the producer are both running now.
        EXPECT_GE(thread_count(), threads_before + 2);
    }  // the phone goes away
    // The threads end some time after the socket closes, so the count is waited for rather than
    // read once.
    EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; }))
        << thread_count() << " threads, " << threads_before << " before";
}

}  // namespace
}  // namespace dropvane

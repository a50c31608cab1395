// The phone endpoints behind the real connection handling, where a test needs to see or
// change the shared state while requests run.
#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <fstream>
#include <future>
#include <thread>

#include "folders/walk.h"

#include "tests/unit/string_sink.h"
#include "tests/unit/temp_dir.h"
#include "loopback_server.h"
#include "server/phone_api.h"

namespace dropvane {
namespace {
namespace fs = std::filesystem;
using testing::LoopbackServer;

constexpr const char* token = "Tok3nForTests";

// The server under test holds the same state as the test, so anything the test reads or changes
// while the server lives must go through with_lock. No item is shared yet, and recv_dir is only
// named here, not created.
SharedState make_state(const fs::path& recv_dir) {
    auto state = std::make_shared<Locked<AppState>>();
    state->with_lock([&](AppState& s) {
        s.token = token;
        s.computer_name = "TestPC";
        s.recv_dir = recv_dir;
    });
    return state;
}

// Takes the rest without a leading slash and already percent-encoded: "f/1" becomes
// "/Tok3nForTests/f/1".
std::string phone_path(const std::string& rest) { return std::string("/") + token + "/" + rest; }

TEST(PhoneServer, DownloadRunsOnAfterItsItemIsRemoved) {
    TempDir dir;
    std::string content(24 * 1024 * 1024, '\0');
    // i * 7 alone repeats after 256 bytes, so i / 4096 shifts the pattern by one in each 4 KiB
    // block: byte 0 is 0 and byte 4096 is 1. A block sent twice or out of place then shows up in
    // the comparison.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 4096);
    // The unnamed stream is closed at the end of the statement, so the whole file is on disk
    // before the server opens it.
    std::ofstream(dir.path() / "big.bin", std::ios::binary) << content;
    SharedState state = make_state(dir.path() / "recv");
    // The 1 after the size is the item's id, the one that "f/1/" in the requests below refers to.
    state->with_lock([&](AppState& s) { s.items.push_back({dir.path() / "big.bin", "big.bin", content.size(), 1, false}); });
    LoopbackServer server(state);

    auto socket = server.connect();
    http::request<http::empty_body> request(http::verb::get, phone_path("f/1/big.bin"), 11);
    http::write(socket, request);
    // Must serve both reads of this answer: read_header may already take in the first bytes of the
    // body, and they stay in here for the later read.
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Beast limits a response body to 8 MiB by default, which the 24 MiB file would exceed.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // Stops after the header, so the download has begun while most of its body is still unread
    // when the item is removed.
    http::read_header(socket, buffer, parser);
    ASSERT_EQ(parser.get().result_int(), 200);

    state->with_lock([](AppState& s) { s.items.clear(); });
    // A second connection proves that the removal has taken effect before the first download is
    // read any further.
    auto removed = server.fetch(http::verb::get, phone_path("f/1/big.bin"));
    EXPECT_EQ(removed.result_int(), 404);
    EXPECT_EQ(removed.body(), "File đã bị gỡ khỏi danh sách / File was removed from the list");

    http::read(socket, buffer, parser);
    // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both 24 MiB strings on a
    // failure.
    EXPECT_TRUE(parser.get().body() == content) << "the running download was cut or changed";
}

// A reader that stops for longer than the server keeps a buffer for a stalled peer, then
// reads on: the server gives its buffer back meanwhile and must go on exactly where the
// reader stopped. Returns the whole answer as it came.
std::string read_with_a_pause(LoopbackServer& server, const std::string& request) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    // Opened by hand so that the receive buffer can be set before connecting, since TCP settles
    // its window scaling in the handshake. The small buffer fills soon, and the server's writes
    // then stall during the pause.
    socket.open(boost::asio::ip::tcp::v4());
    socket.set_option(boost::asio::socket_base::receive_buffer_size(16 * 1024));
    socket.connect({boost::asio::ip::address_v4::loopback(), server.port()});
    boost::asio::write(socket, boost::asio::buffer(request));
    std::string answer(64 * 1024, '\0');
    // Blocks until all 64 KiB are there and throws if the connection ends sooner, so this helper
    // only suits answers of at least that size.
    answer.resize(boost::asio::read(socket, boost::asio::buffer(answer)));
    // Has to stay longer than the time after which the server gives up a stalled peer's buffer;
    // otherwise the test passes without trying that path.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The loop below ends at the first error, the normal end of stream included, so the request
    // must make the server close the connection. The error itself is not looked at: an answer that
    // was cut short is found by parse_answer or by the comparison of the bodies.
    boost::system::error_code ec;
    std::vector<char> piece(256 * 1024);
    while (std::size_t n = socket.read_some(boost::asio::buffer(piece), ec)) answer.append(piece.data(), n);
    return answer;
}

http::response<http::string_body> parse_answer(const std::string& answer) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // Without this, put would stop after the header and leave the body unparsed.
    parser.eager(true);
    boost::system::error_code ec;
    std::size_t used = parser.put(boost::asio::buffer(answer), ec);
    // An answer with neither a length nor chunks ends where the connection does, so the parser has
    // to be told about the end. For an answer that promised more bytes than came, the same call
    // reports an error.
    if (!ec && !parser.is_done()) parser.put_eof(ec);
    EXPECT_FALSE(ec) << ec.message();
    // Bytes left over after the end of the message would mean that the server sent something twice
    // or too much.
    EXPECT_EQ(used, answer.size());
    return parser.release();
}

TEST(PhoneServer, DownloadsGoOnWhereAPausedReaderStopped) {
    TempDir dir;
    std::string content = testing::patterned_bytes(8 * 1024 * 1024, 3);
    fs::create_directories(dir.path() / "album");
    std::ofstream(dir.path() / "album" / "big.bin", std::ios::binary) << content;
    std::ofstream(dir.path() / "album" / "small.txt", std::ios::binary) << "small";
    std::string archive;
    {
        // The expected archive is made here, and the server's must equal it byte for byte, so
        // nothing in album may change from here on. The writer is gone before the string it fills
        // is used.
        ZipStreamWriter writer(std::make_unique<testing::StringSink>(archive));
        ASSERT_FALSE(add_folder(writer, dir.path() / "album", "album"));
        ASSERT_FALSE(writer.finish());
    }
    SharedState state = make_state(dir.path() / "recv");
    state->with_lock([&](AppState& s) {
        s.items.push_back({dir.path() / "album" / "big.bin", "big.bin", content.size(), 1, false});
        s.items.push_back({dir.path() / "album", "album", std::nullopt, 2, true});
    });
    LoopbackServer server(state);

    // Each request carries "{}" where the token belongs, and the loop fills it in. The range
    // starts at an odd position, away from any block boundary, and leaves 8388608 - 1000001 =
    // 7388607 bytes. The HTTP/1.0 request needs no Connection header, as closing is the default
    // there.
    struct Case {
        const char* request;
        std::string body;
    } cases[] = {
        {"GET /{}/f/1/big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", content},
        {"GET /{}/f/1/big.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=1000001-\r\nConnection: close\r\n\r\n",
         content.substr(1000001)},
        {"GET /{}/f/2/album.zip HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", archive},  // chunked
        {"GET /{}/f/2/album.zip HTTP/1.0\r\nHost: x\r\n\r\n", archive},  // as it is, to the end
    };
    for (const Case& c : cases) {
        std::string request = c.request;
        request.replace(request.find("{}"), 2, token);
        SCOPED_TRACE(request);
        auto response = parse_answer(read_with_a_pause(server, request));
        // The sizes are compared on their own so that a failure shows two numbers instead of
        // megabytes of content.
        EXPECT_EQ(response.body().size(), c.body.size());
        EXPECT_TRUE(response.body() == c.body);
    }
}

TEST(PhoneServer, UploadBookkeeping) {
    TempDir dir;
    SharedState state = make_state(dir.path() / "recv");
    LoopbackServer server(state);
    constexpr std::size_t chunk = 256 * 1024;
    // Makes 1049576 bytes: four full chunks and a last one of 1000 bytes.
    std::string content(4 * chunk + 1000, '\0');
    // 251 does not divide the chunk size, so chunks start differently: the first with 0, the
    // second with 262144 % 251 = 100. A chunk stored at another's offset is therefore noticed.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);

    // The length may reach past the end, where substr cuts it: the fifth chunk asks for 262144
    // bytes and sends 1000. The total is always that of the whole content, whatever the piece.
    auto send_chunk = [&](const std::string& id, std::size_t offset, std::size_t length) {
        auto target = phone_path("up?u=" + id + "&o=" + std::to_string(offset) + "&t=" + std::to_string(content.size()));
        return server.fetch(http::verb::post, target, content.substr(offset, length), {{"X-Name", "Sea%20view.bin"}});
    };

    // Five chunks at once: only the one that counts the last bytes finishes the upload.
    std::vector<std::future<http::response<http::string_body>>> answers;
    for (std::size_t offset = 0; offset < content.size(); offset += chunk) {
        // Each thread gets its own copy of the lambda, but the copies still refer to server and
        // content, so every future must be finished before those go away.
        answers.push_back(std::async(std::launch::async, send_chunk, "first", offset, chunk));
    }
    int finished = 0;
    for (auto& answer : answers) {
        auto response = answer.get();
        ASSERT_EQ(response.result_int(), 200) << response.body();
        if (response.body() == R"({"done":true,"ok":true})") {
            ++finished;
        } else {
            EXPECT_EQ(response.body(), R"({"done":false,"ok":true})");
        }
    }
    EXPECT_EQ(finished, 1);
    // Ten bytes of the same total leave a second upload open, to be compared with the finished one
    // below.
    EXPECT_EQ(send_chunk("second", 0, 10).body(), R"({"done":false,"ok":true})");

    state->with_lock([&](AppState& s) {
        // The pointers lead into the shared state and may be used only while the lock is held. A
        // failed ASSERT in here leaves just the lambda, not the test.
        std::vector<const UploadEntry*> uploads = s.uploads.newest_first();
        ASSERT_EQ(uploads.size(), 2u);
        const UploadEntry& second = *uploads[0];
        const UploadEntry& first = *uploads[1];
        EXPECT_EQ(first.id, "first");
        EXPECT_EQ(second.id, "second");
        EXPECT_EQ(first.name, "Sea view.bin");
        EXPECT_TRUE(first.done);
        EXPECT_EQ(first.got, content.size());
        EXPECT_EQ(first.total, content.size());
        // The final name is the decoded X-Name, while the part file is named after the upload's
        // id. Two uploads of the same name thus have separate part files.
        EXPECT_EQ(first.final_path, dir.path() / "recv" / "Sea view.bin");
        EXPECT_EQ(first.part_path, dir.path() / "recv" / ".first.dropvanepart");
        EXPECT_FALSE(second.done);
        EXPECT_EQ(second.got, 10u);
        EXPECT_FALSE(second.final_path);
        // Without a forwarding header the phone is known by the address of its connection.
        EXPECT_TRUE(s.clients.contains("127.0.0.1"));
    });
    std::ifstream stored(dir.path() / "recv" / "Sea view.bin", std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(stored), {}) == content);

    // A chunk for the finished upload changes nothing.
    EXPECT_EQ(send_chunk("first", 0, chunk).body(), R"({"done":true,"ok":true})");
    // The finished upload's part file is gone, and the late chunk must not have made a new one.
    EXPECT_FALSE(fs::exists(dir.path() / "recv" / ".first.dropvanepart"));
}

TEST(PhoneServer, UploadStatusTellsTheBytesHeld) {
    TempDir dir;
    SharedState state = make_state(dir.path() / "recv");
    LoopbackServer server(state);
    const std::string content = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    auto send_chunk = [&](std::size_t offset, std::size_t length) {
        auto target = phone_path("up?u=Held42&o=" + std::to_string(offset) + "&t=" + std::to_string(content.size()));
        ASSERT_EQ(server.fetch(http::verb::post, target, content.substr(offset, length)).result_int(), 200);
    };
    struct Case {
        std::string step, query;
        unsigned status;
        std::string body;
    };
    // The order matters: all cases ask the one server, and the named steps in the loop build on
    // the upload left by those before. Ranges exclude their end: bytes 0 to 9 and 20 to 29 are
    // [0,10] and [20,30], and the chunk at 10 joins them into [0,30].
    const Case cases[] = {
        {"unknown", "u=Held42", 404, "not found"},
        {"no id", "", 400, "bad params"},
        {"empty id", "u=", 400, "bad params"},
        {"id with a dash", "u=Held-42", 400, "bad params"},
        {"id of 41 characters", "u=" + std::string(41, 'a'), 400, "bad params"},
        {"two pieces", "u=Held42", 200, R"({"done":false,"got":20,"ranges":[[0,10],[20,30]],"t":40})"},
        {"pieces that touch", "u=Held42", 200, R"({"done":false,"got":30,"ranges":[[0,30]],"t":40})"},
        {"complete", "u=Held42", 200, R"({"done":true,"got":40,"ranges":[[0,40]],"t":40})"},
        {"cleared", "u=Held42", 404, "not found"},
    };
    for (const Case& c : cases) {
        if (c.step == "two pieces") {
            send_chunk(0, 10);
            send_chunk(20, 10);
            send_chunk(20, 10);  // a retried chunk is held once
        } else if (c.step == "pieces that touch") {
            send_chunk(10, 10);
        } else if (c.step == "complete") {
            send_chunk(30, 10);
        } else if (c.step == "cleared") {
            // Once the finished upload is forgotten, its id is as unknown as it was in the first
            // case.
            state->with_lock([](AppState& s) { s.uploads.clear_done(); });
        }
        auto answer = server.fetch(http::verb::get, phone_path("api/upload?" + c.query));
        EXPECT_EQ(answer.result_int(), c.status) << c.step;
        EXPECT_EQ(answer.body(), c.body) << c.step;
        // Neither the name of the part file nor the computer's folder path may reach the phone.
        EXPECT_EQ(answer.body().find("dropvanepart"), std::string::npos) << c.step;
        EXPECT_EQ(answer.body().find(dir.path().string()), std::string::npos) << c.step;
    }
    // Asking changes nothing: no upload is made and no phone is counted.
    server.fetch(http::verb::get, phone_path("api/upload?u=Other"));
    state->with_lock([](AppState& s) {
        EXPECT_FALSE(s.uploads.find("Other"));
        EXPECT_EQ(s.clients.size(), 1u);  // the phone that sent the chunks
    });
}

TEST(PhoneServer, ListAndUploadsTouchClientsButPageAndDownloadsDoNot) {
    TempDir dir;
    SharedState state = make_state(dir.path() / "recv");
    LoopbackServer server(state);
    // Returns a copy taken under the lock, so it has to be called again after each request to see
    // the change.
    auto clients = [&] { return state->with_lock([](AppState& s) { return s.clients; }); };

    server.fetch(http::verb::get, phone_path(""));
    server.fetch(http::verb::get, phone_path("f/1"));
    // The dash makes the id invalid, and a refused upload must not count its sender as a client.
    server.fetch(http::verb::post, phone_path("up?u=bad-id&o=0&t=0"));
    EXPECT_EQ(clients().size(), 0u);

    server.fetch(http::verb::get, phone_path("api/list"), {}, {{"cf-connecting-ip", "203.0.113.9"}});
    server.fetch(http::verb::get, phone_path("api/list"), {}, {{"CF-Connecting-IP", ""}});
    EXPECT_EQ(clients().size(), 2u);
    EXPECT_EQ(clients().keys(), (std::vector<std::string>{"127.0.0.1", "203.0.113.9"}));

    auto before = clients().seen_at("203.0.113.9");
    server.fetch(http::verb::post, phone_path("up?u=abc&o=0&t=0"), {}, {{"Cf-Connecting-Ip", "203.0.113.9"}});
    // Strictly later, so the clock behind seen_at must move on between the two requests.
    EXPECT_GT(clients().seen_at("203.0.113.9"), before);
    server.fetch(http::verb::get, phone_path("api/list/"));
    EXPECT_TRUE(clients().contains("127.0.0.1"));
}

}  // namespace
}  // namespace dropvane

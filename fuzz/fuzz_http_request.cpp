// Whole requests through the server's own handling of a connection: the input is every
// byte a client sends before it ends its side. Whatever it holds, the server answers
// with well-formed HTTP, answers every request it read before ending, and ends the
// connection.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/add_paths.h"
#include "fuzz/check.h"
#include "fuzz/http_stream.h"
#include "server/server.h"
#include "tests/unit/temp_dir.h"
#include "tests/unit/thread_count.h"

using namespace dropvane;
using namespace std::chrono_literals;

namespace {

// The peer of a socket pair is unknown, so requests to the desktop's control API (which
// act on the desktop) are never admitted here; everything a phone can reach is.
struct World {
    TempDir folder;
    SharedState state = std::make_shared<Locked<AppState>>();
    SharedLoopHandle loop = std::make_shared<SharedEventLoop>();
    HttpLimits limits;

    World() {
        std::filesystem::create_directories(folder.path() / "shared" / "folder" / "inner");
        std::filesystem::create_directories(folder.path() / "recv");
        std::ofstream(folder.path() / "shared" / "hello.txt") << "hello, phone\n";
        std::ofstream(folder.path() / "shared" / "folder" / "inner" / "a.txt") << std::string(5000, 'a');
        state->with_lock([&](AppState& s) {
            s.token = "FuzzToken234";
            s.desktop_key = "FuzzDesktopKey234567890abcdefghj";
            s.port = 8686;
            s.recv_dir = folder.path() / "recv";
            s.computer_name = "FuzzPC";
        });
        add_paths(state, {folder.path() / "shared" / "hello.txt", folder.path() / "shared" / "folder"});
        // The whole input is in the socket before the server reads it, and the client's
        // end follows, so no limit is ever reached unless the server waits for nothing.
        limits.keep_alive_idle = 2s;
        limits.header_deadline = 2s;
        limits.transfer_idle = 2s;
        limits.header_bytes = 4096;
    }
};

// Serves one connection at a time on a thread that lives as long as the run: under the
// address checks, starting a thread costs more than most inputs.
class ServerThread {
public:
    explicit ServerThread(World& world) : world_(world), thread_([this] { run(); }) {}
    ~ServerThread() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void serve(platform::Socket socket) {
        {
            std::lock_guard lock(mutex_);
            connection_ = std::move(socket);
            busy_ = true;
        }
        changed_.notify_all();
    }

    void wait_until_done() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !busy_; });
    }

private:
    void run() {
        for (;;) {
            platform::Socket socket;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || connection_.is_open(); });
                if (stopping_) return;
                socket = std::move(connection_);
            }
            serve_connection(socket, ServerContext{world_.state, world_.loop, {}}, world_.limits);
            {
                std::lock_guard lock(mutex_);
                busy_ = false;
            }
            changed_.notify_all();
        }
    }

    World& world_;
    std::mutex mutex_;
    std::condition_variable changed_;
    platform::Socket connection_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// A folder download's archive is made on a thread of its own, which must end soon after its
// connection has. Waiting for it keeps one input's threads out of the next input and out of
// the leak check that follows an input.
void wait_for_helper_threads(int baseline) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (thread_count() > baseline) {
        FUZZ_CHECK(std::chrono::steady_clock::now() < deadline);
        std::this_thread::sleep_for(50us);
    }
}

// Each input starts from the same state: no uploads, no phones, an empty receive folder.
void forget_input(World& w) {
    w.state->with_lock([](AppState& s) {
        s.uploads = {};
        s.clients.clear();
    });
    for (const auto& entry : std::filesystem::directory_iterator(w.folder.path() / "recv")) {
        std::filesystem::remove_all(entry.path());
    }
}

World& world() {
    static World instance;
    return instance;
}

ServerThread& server_thread() {
    static ServerThread instance(world());
    return instance;
}

// The reader of answers must refuse what is malformed, or this target would check nothing.
void check_the_answer_reader() {
    struct Case {
        std::string_view answers;
        bool head_request;
        bool well_formed;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", false, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", true, true},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n", false, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nhi", false, false},
        {"HTTP/1.1 200 OK\r\n\r\nhi", false, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nhi", false, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false, false},
        {"HTTP/1.1 200 OK\r\nBad Name: x\r\nContent-Length: 0\r\n\r\n", false, false},
        {"HTTP/1.1 200 OK\r\nX: a\rb\r\nContent-Length: 0\r\n\r\n", false, false},
        {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\nHTTP/1.1 200 OK\r\n"
         "Content-Length: 0\r\n\r\n", false, false},
        {"HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false, false},
        {"HTTP/1.0 200 OK\r\nConnection: close\r\n\r\nhi", false, true},
        {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\nhi", false, false},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, false},
        {"HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n", false, false},
        {"HTTP/1.1 200 OK\nContent-Length: 0\n\n", false, false},
    };
    for (const auto& c : cases) {
        std::vector<fuzz::SentRequest> requests(1);
        requests[0].head = c.head_request;
        requests[0].complete = true;
        std::string problem;
        fuzz::AnswerReader(c.answers, requests).read_all(problem);
        if (problem.empty() != c.well_formed) {
            std::fprintf(stderr, "the answer reader misjudges: %.*s\n", static_cast<int>(c.answers.size()),
                         c.answers.data());
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    check_the_answer_reader();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = world();
    static const int idle_threads = (server_thread(), thread_count());
    std::string_view input(reinterpret_cast<const char*>(data), size);

    auto pair = platform::socket_pair();
    FUZZ_CHECK(!pair.is_error());
    auto& [client_end, server_end] = *pair;
    platform::Socket& client = client_end;  // clang 14 lambdas cannot capture a structured binding

    std::size_t sent = 0;
    auto send_some = [&](std::chrono::milliseconds timeout) {
        platform::ConstBuffer rest{input.data() + sent, input.size() - sent};
        std::error_code write_ec;
        sent += client.write_some({&rest, 1}, timeout, write_ec);
        if (write_ec && write_ec != std::errc::timed_out) sent = input.size();  // the server has closed
        if (sent == input.size()) client.shutdown_write();
    };
    while (sent < input.size()) {
        std::size_t before = sent;
        send_some(0ms);
        if (sent == before) break;  // the socket's buffer is full: the rest goes while reading
    }
    if (input.empty()) client.shutdown_write();

    server_thread().serve(std::move(server_end));

    std::string answers;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    char buffer[64 * 1024];
    for (;;) {
        if (sent < input.size()) send_some(1ms);
        std::error_code read_ec;
        std::size_t n = client.read_some(buffer, sizeof buffer, sent < input.size() ? 1ms : 1s, read_ec);
        if (read_ec == std::errc::connection_reset || (!read_ec && n == 0)) break;  // the server ended
        FUZZ_CHECK(!read_ec || read_ec == std::errc::timed_out);
        answers.append(buffer, n);
        FUZZ_CHECK(std::chrono::steady_clock::now() < deadline);  // the connection must end by itself
    }
    server_thread().wait_until_done();
    wait_for_helper_threads(idle_threads);
    forget_input(w);

    std::vector<fuzz::SentRequest> requests = fuzz::parse_requests(input, w.limits.header_bytes);
    std::string problem;
    std::vector<fuzz::Answer> read = fuzz::AnswerReader(answers, requests).read_all(problem);
    if (!problem.empty()) {
        std::fprintf(stderr, "malformed answers: %s\n%s\n", problem.c_str(), answers.substr(0, 4096).c_str());
    }
    FUZZ_CHECK(problem.empty());

    // One answer per request read, in order; one more only to refuse a request that could
    // not be read (bad or oversized header), and nothing after that.
    FUZZ_CHECK(read.size() <= requests.size() + 1);
    if (read.size() == requests.size() + 1) {
        FUZZ_CHECK(read.back().status == 400 || read.back().status == 431);
        FUZZ_CHECK(read.back().closes);
    }
    // A request that arrived whole is answered unless an earlier answer announced that
    // the connection ends after it.
    std::size_t complete = 0;
    while (complete < requests.size() && requests[complete].complete) ++complete;
    if (read.size() < complete) {
        FUZZ_CHECK(!read.empty());
        FUZZ_CHECK(read.back().closes);
    }
    return 0;
}

// What every platform implementation must do, written against the headers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/random.h"
#include "tests/unit/temp_dir.h"

namespace dropvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(Random, FillsEveryByteDifferentlyEachTime) {
    std::array<std::uint8_t, 4096> a{}, b{};
    fill_random(a);
    fill_random(b);
    // Both arrays start as zeros, so a function that wrote nothing would leave them equal and fail
    // here.
    EXPECT_NE(a, b);
    std::set<std::uint8_t> values(a.begin(), a.end());
    EXPECT_GT(values.size(), 200u);  // 4096 random bytes miss fewer than a handful of values
    // An empty span has to be accepted: there is nothing to fill and nothing to report.
    fill_random(std::span<std::uint8_t>{});
}

// Runs `check` with the given variables set (null: unset), restoring them afterwards.
template <typename Check>
void with_env(std::initializer_list<std::pair<const char*, const char*>> vars, Check check) {
    // Holds the values from before the first change. A name without a value is unset again at the
    // end, not set to "".
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (auto [name, value] : vars) {
        saved.emplace_back(name, get_env(name));
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    check();
    // Runs in list order, so each name may be listed only once. Otherwise the last entry would
    // bring back a value set by this helper.
    for (const auto& [name, value] : saved) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

TEST(Env, DataDirFollowsTheVariablesInOrder) {
    // All three are set, so this shows that LOCALAPPDATA wins over the other two.
    with_env({{"LOCALAPPDATA", "/la"}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/h"}},
             [] { EXPECT_EQ(data_dir(), fs::path("/la/Dropvane")); });
    // Set but empty counts as not set, and XDG_DATA_HOME is next.
    with_env({{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/h"}},
             [] { EXPECT_EQ(data_dir(), fs::path("/xdg/Dropvane")); });
    with_env({{"LOCALAPPDATA", nullptr}, {"XDG_DATA_HOME", nullptr}, {"HOME", "/h"}},
             [] { EXPECT_EQ(data_dir(), fs::path("/h/.local/share/Dropvane")); });
    // Without any of the three the data goes below the temporary folder, so the function still has
    // a path to return.
    with_env({{"LOCALAPPDATA", nullptr}, {"XDG_DATA_HOME", nullptr}, {"HOME", nullptr}},
             [] { EXPECT_EQ(data_dir(), temp_dir() / "Dropvane"); });
}

TEST(Env, DefaultRecvDirFollowsTheVariablesInOrder) {
    TempDir config;
    // Covers a comment line, a quoted value, $HOME inside it and letters outside ASCII.
    std::ofstream(config.path() / "user-dirs.dirs") << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Tải về\"\n";
    with_env({{"USERPROFILE", "/up"}}, [] { EXPECT_EQ(default_recv_dir(), fs::path("/up/Downloads/Dropvane")); });
    with_env({{"USERPROFILE", nullptr}, {"XDG_CONFIG_HOME", config.path().c_str()}, {"HOME", "/h"}},
             [] { EXPECT_EQ(default_recv_dir(), fs::path("/h/Tải về/Dropvane")); });
    // A configuration folder that cannot be read is no error: the answer falls back to "Downloads"
    // in the home folder.
    with_env({{"USERPROFILE", nullptr}, {"XDG_CONFIG_HOME", "/nonexistent"}, {"HOME", "/h"}},
             [] { EXPECT_EQ(default_recv_dir(), fs::path("/h/Downloads/Dropvane")); });
    // Here the temporary folder is returned as it is, with no "Dropvane" below it.
    with_env({{"USERPROFILE", nullptr}, {"XDG_CONFIG_HOME", nullptr}, {"HOME", nullptr}},
             [] { EXPECT_EQ(default_recv_dir(), temp_dir()); });
}

TEST(Env, ComputerNameTakesAValidVariableElseTheHostName) {
    with_env({{"COMPUTERNAME", "Máy-Lan"}}, [] { EXPECT_EQ(computer_name(), "Máy-Lan"); });
    // FF cannot be part of valid UTF-8, so this value is passed over. What replaces it depends on
    // the machine, so the test only asks for some name.
    with_env({{"COMPUTERNAME", "bad\xFF"}}, [] {
        std::string name = computer_name();
        EXPECT_NE(name, "bad\xFF");
        EXPECT_FALSE(name.empty());
    });
}

TEST(Files, ReadsAndWritesAtOffsets) {
    TempDir dir;
    std::error_code ec;
    File file = File::open(dir.path() / "f", File::Mode::write_create, ec);
    ASSERT_FALSE(ec);
    // The second half is written first, which leaves a gap at offsets 0 to 4. The next write must
    // fill the gap without moving or cutting what follows.
    file.write_at(5, "world", 5, ec);
    ASSERT_FALSE(ec);
    file.write_at(0, "hello", 5, ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(file.size(ec), 10u);

    File reader = File::open(dir.path() / "f", File::Mode::read, ec);
    ASSERT_FALSE(ec);
    char buffer[16] = {};
    // From offset 3 of 10 bytes only 7 are left, so a request for 16 returns 7.
    EXPECT_EQ(reader.read_at(3, buffer, sizeof buffer, ec), 7u);
    EXPECT_EQ(std::string(buffer, 7), "loworld");
    // Offset 10 is exactly the end, where a read returns 0 bytes.
    EXPECT_EQ(reader.read_at(10, buffer, sizeof buffer, ec), 0u);

    File missing = File::open(dir.path() / "nope", File::Mode::read, ec);
    EXPECT_TRUE(ec);
    EXPECT_FALSE(missing.is_open());
}

TEST(Files, OpenedFilesAreNotInheritedByChildren) {
    TempDir dir;
    std::error_code ec;
    // Kept open until the shell has finished, since a closed file could not be inherited anyway.
    File file = File::open(dir.path() / "f", File::Mode::write_create, ec);
    ASSERT_FALSE(ec);
    // The shell lists the descriptors it inherited: none leads to the file.
    std::string command = "! ls -l /proc/$$/fd | grep -q '" + (dir.path() / "f").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(Files, AtomicWriteReplacesWholeWithPrivateMode) {
    TempDir dir;
    fs::path target = dir.path() / "token.txt";
    // Longer than what replaces it, so leftovers of the old text would show in the comparison
    // below.
    std::ofstream(target) << "old content that is longer";
    ASSERT_FALSE(write_file_atomic(target, "new"));
    EXPECT_EQ(read_small_file(target), "new");
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The new file must be private even though the stream above created the old one with the
    // default mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
    // True means an error here: the function does not make missing folders. Reading the same path
    // gives no value.
    EXPECT_TRUE(write_file_atomic(dir.path() / "missing" / "x", "y"));
    EXPECT_FALSE(read_small_file(dir.path() / "missing" / "x"));
}

TEST(Files, PrivateDirsAreMadeWithParents) {
    TempDir dir;
    fs::path deep = dir.path() / "a" / "b";
    ASSERT_FALSE(create_private_dirs(deep));
    ASSERT_FALSE(create_private_dirs(deep)) << "existing is fine";
    struct stat st;
    ASSERT_EQ(::stat(deep.c_str(), &st), 0);
    // The mode is checked on the innermost folder, without the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ofstream(dir.path() / "file") << "x";
    // A file that already has the name is an error, unlike a folder that does.
    EXPECT_TRUE(create_private_dirs(dir.path() / "file"));
}

TEST(Files, StatFollowsLinks) {
    TempDir dir;
    std::ofstream(dir.path() / "f") << "12345";
    fs::create_directory(dir.path() / "d");
    fs::create_symlink(dir.path() / "f", dir.path() / "link-f");
    fs::create_symlink(dir.path() / "d", dir.path() / "link-d");
    fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
    // The result describes the target: a regular file with the 5 bytes of "12345", not the link
    // and the length of its path.
    auto f = stat_follow(dir.path() / "link-f");
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->is_dir);
    EXPECT_TRUE(f->is_regular);
    EXPECT_EQ(f->size, 5u);
    auto d = stat_follow(dir.path() / "link-d");
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->is_dir);
    // A folder reports 0, whatever size the file system gives for the folder itself.
    EXPECT_EQ(d->size, 0u);
    // A link whose target is gone gives no value, just as a missing path would.
    EXPECT_FALSE(stat_follow(dir.path() / "dangling"));
}

TEST(Net, ListenerAndSocketsTalkWithTimeouts) {
    std::error_code ec;
    // Port 0 lets the system choose a free port, so the test cannot clash with another program.
    // port() must then return the chosen number.
    Listener listener = Listener::listen_any_ipv4(0, ec);
    ASSERT_FALSE(ec);
    ASSERT_NE(listener.port(), 0);

    Listener taken = Listener::listen_any_ipv4(listener.port(), ec);
    EXPECT_TRUE(ec) << "a port in use cannot be bound twice";

    // Descriptor 3 is a TCP connection opened by bash. After sending "ping" the client waits for 4
    // bytes, so it stays connected until the reply below has been written.
    std::string command = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(listener.port()) +
                          "; printf ping >&3; head -c 4 <&3 > /dev/null";
    // std::system blocks until the client ends, and the client waits for this thread, so it needs
    // a thread of its own. bash is named because /dev/tcp is a feature of bash that a plain sh may
    // lack.
    std::thread client([&] { EXPECT_EQ(std::system(("bash -c '" + command + "'").c_str()), 0); });
    Socket socket = listener.accept(std::chrono::seconds(30), ec);
    ASSERT_FALSE(ec);
    ASSERT_TRUE(socket.peer_address());
    EXPECT_TRUE(socket.peer_address()->is_loopback());
    EXPECT_EQ(socket.peer_address()->to_string(), "127.0.0.1");

    char buffer[8];
    std::size_t got = 0;
    // TCP keeps no message borders, so "ping" may arrive in several parts. A return of 0 would
    // mean the end of the stream and fails the test.
    while (got < 4) {
        std::size_t n = socket.read_some(buffer + got, 4 - got, std::chrono::seconds(5), ec);
        ASSERT_FALSE(ec);
        ASSERT_GT(n, 0u);
        got += n;
    }
    EXPECT_EQ(std::string(buffer, 4), "ping");
    // Two separate buffers go out in one call, in order, and the count covers both: 2 + 2 = 4.
    ConstBuffer pieces[] = {{"po", 2}, {"ng", 2}};
    EXPECT_EQ(socket.write_some(pieces, std::chrono::seconds(5), ec), 4u);
    // Joining first makes sure the client process has ended, and with it its side of the
    // connection, before the next read.
    client.join();

    // The client has closed: a read ends with 0 and no error.
    EXPECT_EQ(socket.read_some(buffer, sizeof buffer, std::chrono::seconds(5), ec), 0u);
    EXPECT_FALSE(ec);
}

TEST(Net, ReadTimesOutWhenNothingArrives) {
    std::error_code ec;
    Listener listener = Listener::listen_any_ipv4(0, ec);
    ASSERT_FALSE(ec);
    std::thread client([&] {
        // The client connects and stays silent for a second. That is longer than the two waits
        // below, 100 and 50 ms, so they end by timeout and not because the connection closed.
        std::string command = "bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(listener.port()) + "; sleep 1'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    });
    Socket socket = listener.accept(std::chrono::seconds(30), ec);
    ASSERT_FALSE(ec);
    char buffer[8];
    // The count is 0 after a timeout as well as at the end of the stream. Only the error code
    // tells the two apart.
    EXPECT_EQ(socket.read_some(buffer, sizeof buffer, std::chrono::milliseconds(100), ec), 0u);
    EXPECT_EQ(ec, std::errc::timed_out);
    EXPECT_FALSE(socket.wait_readable(std::chrono::milliseconds(50)));
    client.join();
}

// Reads exactly `size` bytes, or fails the test.
std::string read_exactly(Socket& socket, std::size_t size) {
    // Sized up front so that the bytes can be read straight into it.
    std::string data(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        std::error_code ec;
        std::size_t n = socket.read_some(data.data() + got, size - got, std::chrono::seconds(5), ec);
        // A count of 0 without an error means that the other side has ended the stream, and
        // looping on would never finish.
        if (ec || n == 0) {
            ADD_FAILURE() << "read ended after " << got << " bytes: " << ec.message();
            break;
        }
        got += n;
    }
    // After a failure this is the shorter text that did arrive, so the caller's own comparison
    // fails too.
    return data.substr(0, got);
}

TEST(Net, SocketPairIsAConnectedStreamWithTimeouts) {
    std::error_code ec;
    auto [a, b] = socket_pair(ec);
    ASSERT_FALSE(ec);
    // The two ends are joined directly and not over a network, so neither has an address to
    // report.
    EXPECT_FALSE(a.peer_address());
    EXPECT_FALSE(b.peer_address());
    EXPECT_EQ(std::system("! ls -l /proc/$$/fd | grep -q socket:"), 0) << "not inherited by children";

    ConstBuffer ping[] = {{"pi", 2}, {"ng", 2}};
    EXPECT_EQ(a.write_some(ping, std::chrono::seconds(5), ec), 4u);
    EXPECT_EQ(read_exactly(b, 4), "ping");
    ConstBuffer pong{"pong", 4};
    // A single buffer is passed as a span of length one, since write_some takes a list of pieces.
    EXPECT_EQ(b.write_some({&pong, 1}, std::chrono::seconds(5), ec), 4u);
    EXPECT_EQ(read_exactly(a, 4), "pong");

    char buffer[8];
    EXPECT_EQ(a.read_some(buffer, sizeof buffer, std::chrono::milliseconds(50), ec), 0u);
    EXPECT_EQ(ec, std::errc::timed_out) << "nothing to read";

    // A peer that does not read: writes fill what the system buffers, then time out.
    std::string block(64 * 1024, 'x');
    ConstBuffer piece{block.data(), block.size()};
    std::size_t written = 0;
    // The limit is 1000 blocks of 64 KiB, or 62.5 MiB. If the socket never filled up, the loop
    // would still end, and the check for a timeout below would fail.
    for (int i = 0; i < 1000; ++i) {
        // The count is added before the error is looked at, so bytes reported together with an
        // error are not lost from the total.
        written += a.write_some({&piece, 1}, std::chrono::milliseconds(50), ec);
        if (ec) break;
    }
    EXPECT_EQ(ec, std::errc::timed_out);
    EXPECT_GT(written, 0u);
    // Everything reported as written must arrive. This also empties the stream, or the "ping" read
    // from `b` further down would come after the old bytes.
    EXPECT_EQ(read_exactly(b, written).size(), written);

    // One side ends its writing: the other reads the end, and can still send.
    b.shutdown_write();
    EXPECT_EQ(a.read_some(buffer, sizeof buffer, std::chrono::seconds(5), ec), 0u);
    EXPECT_FALSE(ec);
    // Only the direction from `b` to `a` has ended, so this side can go on writing.
    EXPECT_EQ(a.write_some(ping, std::chrono::seconds(5), ec), 4u);
    EXPECT_EQ(read_exactly(b, 4), "ping");

    // Writing to a closed peer fails with an error and raises no signal.
    a = Socket();
    EXPECT_EQ(b.write_some({&pong, 1}, std::chrono::seconds(5), ec), 0u);
    EXPECT_TRUE(ec);
}

TEST(Net, LoopbackAddresses) {
    IpAddress v4;
    // The whole range that starts with 127 is loopback, not just 127.0.0.1.
    v4.bytes = {127, 1, 2, 3};
    EXPECT_TRUE(v4.is_loopback());
    // The first byte alone decides for IPv4, and 128 is just outside the range.
    v4.bytes = {128, 0, 0, 1};
    EXPECT_FALSE(v4.is_loopback());
    IpAddress v6;
    v6.v6 = true;
    // The other 15 bytes are still zero, which makes the address ::1.
    v6.bytes[15] = 1;
    EXPECT_TRUE(v6.is_loopback());
    EXPECT_EQ(v6.to_string(), "::1");
    // The last two bytes are now 01 01, which is ::101. For IPv6 only the exact address ::1
    // counts, not a range.
    v6.bytes[14] = 1;
    EXPECT_FALSE(v6.is_loopback());
}

}  // namespace
}  // namespace dropvane::platform

// POSIX only: sets the environment, and a shell script stands in for the file manager.
#include "server/control_api.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "link/links.h"
#include "link/qr.h"
#include "server/server.h"
#include "tests/unit/read_file.h"
#include "tests/unit/server/loopback_server.h"
#include "tests/unit/temp_dir.h"

namespace dropvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

// Stands in for the window's event loop and notes what the handler posts: the kind of each Pick,
// in order, and the number of CloseAsked events. Other events are accepted and forgotten.
struct RecordingLoop : EventLoop {
    std::vector<std::string> picks;
    int closes = 0;
    bool post_event(UserEvent event) override {
        if (auto* pick = std::get_if<Pick>(&event)) picks.push_back(pick->kind);
        if (std::holds_alternative<CloseAsked>(event)) ++closes;
        return true;
    }
};

// The parts of a response the tests look at, copied out so that they outlive the connection.
struct Answer {
    unsigned status = 0;
    std::string content_type;
    std::string body;
};

// The handler behind a real server on loopback, with a state the test fills in.
class ControlFixture : public ::testing::Test {
protected:
    // The server already runs on this state, so it is filled under the lock. The desktop key must
    // equal the one send() puts in the path. The receive folder is only named here, not created,
    // which OpenFixture's tests build on.
    void SetUp() override {
        state->with_lock([&](AppState& s) {
            s.port = server.port();
            s.desktop_key = "KEYKEYKEYKEYKEYKEYKEYKEYKEYKEYKE";
            s.token = "TokenToken23";
            s.computer_name = "PC";
            s.recv_dir = home.path() / "recv";
        });
    }

    // Sends one command on a connection of its own and waits for the full answer. The command goes
    // into the path as it is, so a caller escapes what needs it, as in "lang?v=en%20". The 11 is
    // Beast's way to write HTTP/1.1.
    Answer send(http::verb method, const std::string& command) {
        std::uint16_t port = server.port();
        auto client = server.connect();
        http::request<http::empty_body> request(method, "/a/KEYKEYKEYKEYKEYKEYKEYKEYKEYKEYKE/" + command, 11);
        request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        request.set(http::field::connection, "close");
        http::write(client, request);
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(client, buffer, response);
        client.close();
        return {response.result_int(), std::string(response[http::field::content_type]), response.body()};
    }

    Answer post(const std::string& command) { return send(http::verb::post, command); }

    // Compares the body as text, so an added member or a space in the JSON fails it. EXPECT lets
    // the loops that call it go on to their next command.
    void expect_ok(const std::string& command) {
        Answer answer = post(command);
        EXPECT_EQ(answer.status, 200u) << command;
        EXPECT_EQ(answer.body, R"({"ok":true})") << command;
    }

    TempDir home;
    SharedState state = std::make_shared<Locked<AppState>>();
    // Not connected at first: loop starts empty, and a test that wants the events recorded calls
    // loop->set(recording) itself.
    std::shared_ptr<RecordingLoop> recording = std::make_shared<RecordingLoop>();
    SharedLoopHandle loop = std::make_shared<SharedEventLoop>();

private:
    // Declared last because it is built from state and loop, and so that it is destroyed before
    // them.
    testing::LoopbackServer server{ServerContext{state, loop, {}}};
};

// Begins upload `id` with `got` of its bytes held, stored at `final_path` when given.
void add_upload(AppState& s, std::string id, std::string name, std::uint64_t got, std::uint64_t total,
                std::optional<fs::path> final_path = std::nullopt) {
    UploadEntry entry;
    // Copied, not moved, since id is needed again after the entry has been handed over.
    entry.id = id;
    entry.name = std::move(name);
    entry.total = total;
    s.uploads.begin(std::move(entry));
    // Marks the bytes from 0 up to got as received, so got equal to total makes an upload whose
    // bytes are all there.
    s.uploads.cover(id, 0, got);
    if (final_path) s.uploads.stored(id, *final_path);
}

// Two finished uploads, u1 and u5, surround two unfinished ones, u2 and u4, so dropping the
// finished ones also shows whether the order of the rest holds. u1 is stored under another name
// than it was sent with, to tell the two apart in the state.
void seed_uploads(AppState& s, std::string u2_name = "b.bin") {
    add_upload(s, "u1", "a.txt", 5, 5, fs::path("/recv/a (1).txt"));
    add_upload(s, "u2", std::move(u2_name), 3, 10);
    add_upload(s, "u4", "d.jpg", 0, 7);
    add_upload(s, "u5", "e.txt", 1, 1, fs::path("/recv/e.txt"));
}

std::vector<std::string> upload_ids(const AppState& s) {
    std::vector<std::string> ids;
    for (const UploadEntry* upload : s.uploads.newest_first()) ids.push_back(upload->id);
    return ids;
}

// The text of `member` and its value in a compact JSON object, up to the next member.
std::string member_text(const std::string& body, const std::string& member, const std::string& next) {
    // With {"a":1,"b":2}, member "a" and next "b" give "a":1 as it stands in the body. An empty
    // next means the last member, and the closing brace is left off. next must be the member that
    // directly follows, or those between are returned too. If either is not found, the result is
    // "<missing>".
    std::size_t start = body.find("\"" + member + "\":");
    std::size_t end = next.empty() ? body.size() - 1 : body.find(",\"" + next + "\":", start);
    if (start == std::string::npos || end == std::string::npos) return "<missing>";
    return body.substr(start, end - start);
}

TEST_F(ControlFixture, StateReportsShareListUploadsAndRecentPhones) {
    // All ages are reckoned from this one moment. Two of the four clients count as present: the
    // one seen 8.5 s ago and the one whose time lies ahead of the clock. The one seen 10 s ago is
    // already too old.
    auto now = MonotonicClock::now();
    state->with_lock([&](AppState& s) {
        s.items = {{"/x/notes.txt", "notes.txt", 5, 1, false}, {"/x/Ảnh", "Ảnh", 0, 3, true}};
        seed_uploads(s, "b\xff.bin");  // a phone's name that is not UTF-8 must not break the answer
        // The lone byte \xe1 is not UTF-8 either; the answer must show it as U+FFFD, the bytes EF
        // BF BD.
        s.recv_dir = "/home/u/Nh\xe1n";
        // Newest first, so that no touch ages another.
        for (auto [key, seen] : {std::pair("clock went back", now + 30s), std::pair("seen 8.5 s ago", now - 8500ms),
                                 std::pair("seen 10 s ago", now - 10s), std::pair("seen a minute ago", now - 60s)}) {
            s.clients.touch(key, seen, s.caps.clients);
        }
    });
    Answer answer = send(http::verb::get, "state");
    ASSERT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.content_type, "application/json; charset=utf-8");
    const std::string& body = answer.body;

    // The body is compared as raw text, so this also fixes the order of the members, which is
    // alphabetical, and the absence of spaces.
    EXPECT_TRUE(body.starts_with(R"({"access":{"askAnywhere":false,"askSameNetwork":false,"mode":"share",)"
                                 R"("phones":[],"requests":[]},"background":{"keep":false,"session":false,"tray":false},"clients":2,)"))
        << body.substr(0, 200);
    EXPECT_NE(body.find(R"(,"items":[{"dir":false,"id":1,"name":"notes.txt","size":5},)"
                        R"({"dir":true,"id":3,"name":"Ảnh","size":0}],"lan":)"),
              std::string::npos)
        << body.substr(0, 200);
    EXPECT_EQ(member_text(body, "net", "netCheck"), R"("net":null)");
    EXPECT_EQ(member_text(body, "netQr", "pc"), R"("netQr":null)");
    EXPECT_EQ(member_text(body, "pc", "phoneFolders"), R"("pc":"PC")");
    EXPECT_EQ(member_text(body, "phoneFolders", "recvDir"), R"("phoneFolders":false)");
    EXPECT_EQ(member_text(body, "recvDir", "texts"), "\"recvDir\":\"/home/u/Nh\xef\xbf\xbdn\"");
    // Uploads are listed newest first, and a finished one goes by the name it was stored under: u1
    // was sent as a.txt and shows as "a (1).txt".
    EXPECT_TRUE(body.ends_with(R"("texts":[],"tun":"off","tunDl":0,"tunEnds":null,"tunMsg":"","ups":[)"
                               R"({"done":true,"got":1,"id":"u5","name":"e.txt","total":1},)"
                               R"({"done":false,"got":0,"id":"u4","name":"d.jpg","total":7},)"
                               "{\"done\":false,\"got\":3,\"id\":\"u2\",\"name\":\"b\xef\xbf\xbd.bin\",\"total\":10},"
                               R"({"done":true,"got":5,"id":"u1","name":"a (1).txt","total":5}]})"))
        << body.substr(body.find("\"tun\""));

    // The two old clients are gone from the state itself after the answer, not merely left out of
    // its count.
    std::size_t clients_left = state->with_lock([](AppState& s) { return s.clients.size(); });
    EXPECT_EQ(clients_left, 2u);
}

TEST_F(ControlFixture, StateShowsTheAnywhereLinkOnlyWhileTheTunnelIsOn) {
    struct Case {
        TunnelStatus tunnel;
        std::string tun, tun_msg;
        bool has_net;
    };
    // A message can come with off as well as with err, and both must reach the page. Only the on
    // case has an address, and only there may the link and its QR code appear.
    const std::vector<Case> cases = {
        {TunnelStatus::off(), "off", "", false},
        {{TunnelStatus::State::dl, {}}, "dl", "", false},
        {{TunnelStatus::State::starting, {}}, "starting", "", false},
        {TunnelStatus::err("lost"), "err", "lost", false},
        {{TunnelStatus::State::off, "ended"}, "off", "ended", false},
        {TunnelStatus::on("https://quiet-river.example.com"), "on", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tun);
        state->with_lock([&](AppState& s) { s.tunnel = c.tunnel; });
        json value = json::parse(send(http::verb::get, "state").body);
        EXPECT_EQ(value["tun"], c.tun);
        EXPECT_EQ(value["tunMsg"], c.tun_msg);
        if (c.has_net) {
            std::string net = "https://quiet-river.example.com/TokenToken23/";
            // The link is the tunnel's address, the share token and a closing slash; the QR code
            // must hold exactly this text.
            EXPECT_EQ(value["net"], net);
            EXPECT_EQ(value["netQr"], qr_svg(net));
        } else {
            EXPECT_TRUE(value["net"].is_null());
            EXPECT_TRUE(value["netQr"].is_null());
        }
    }
}

TEST_F(ControlFixture, LangIsEnglishOnlyForExactlyEn) {
    // Whatever is not exactly "en" gives Vietnamese: capitals, a trailing space (the %20), another
    // language, or no value.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"lang?v=en", "en"}, {"lang?v=vi", "vi"}, {"lang?v=EN", "vi"},
        {"lang?v=en%20", "vi"}, {"lang", "vi"}, {"lang?v=fr", "vi"},
    };
    for (const auto& [command, expected] : cases) {
        // Set back to "en" before each command, so an expected "vi" can come only from the command
        // itself.
        state->with_lock([](AppState& s) { s.lang = "en"; });
        expect_ok(command);
        EXPECT_EQ(state->with_lock([](AppState& s) { return s.lang; }), expected) << command;
    }
}

// Running with the window closed: starting with the session keeps the program running, not
// keeping it running ends starting with the session, neither is taken where no icon can show,
// and the page's answer to the offer closes the window.
TEST_F(ControlFixture, BackgroundChoicesHoldTogetherAndAreKept) {
    const char* previous[] = {::getenv("LOCALAPPDATA"), ::getenv("XDG_CONFIG_HOME")};
    // Copied before the first setenv, which may invalidate the pointers getenv returned. An empty
    // optional means the variable was not set, which differs from set to nothing.
    std::optional<std::string> saved[] = {previous[0] ? std::optional<std::string>(previous[0]) : std::nullopt,
                                          previous[1] ? std::optional<std::string>(previous[1]) : std::nullopt};
    // Both variables point into the test's own folder, so the stored choice and the autostart
    // entry land there and not with the user.
    ASSERT_EQ(::setenv("LOCALAPPDATA", home.path().c_str(), 1), 0);
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1), 0);
    loop->set(recording);
    const fs::path entry = home.path() / "config" / "autostart" / "dropvane.desktop";
    // Whether a tray icon can show, the command, and then what must hold after it. closes is the
    // running total, not the number for this step.
    struct Step {
        bool tray;
        const char* command;
        unsigned status;
        bool keep, session;
        int closes;
    };
    // The steps build on one another, so their order matters. Without a tray, turning either
    // choice on is refused with 404. With one, session=1 turns keep on too, keep=0 turns both off,
    // and session=0 leaves keep alone. The last step shows that turning off and closing work
    // without a tray.
    const Step steps[] = {
        {false, "background?keep=1", 404, false, false, 0},
        {false, "background?session=1", 404, false, false, 0},
        {true, "background?session=1", 200, true, true, 0},
        {true, "background?keep=1", 200, true, true, 0},
        {true, "background?keep=0", 200, false, false, 0},
        {true, "background?keep=1&close=1", 200, true, false, 1},
        {true, "background?session=1", 200, true, true, 1},
        {true, "background?session=0", 200, true, false, 1},
        {false, "background?keep=0&close=1", 200, false, false, 2},
    };
    for (const Step& step : steps) {
        state->with_lock([&](AppState& s) { s.background.tray_available = step.tray; });
        EXPECT_EQ(post(step.command).status, step.status) << step.command;
        auto shown = json::parse(send(http::verb::get, "state").body)["background"];
        EXPECT_EQ(shown, (json{{"keep", step.keep}, {"session", step.session}, {"tray", step.tray}})) << step.command;
        // The autostart entry must exist exactly while the session choice is on, so a choice shown
        // in the state but not carried out is caught.
        EXPECT_EQ(fs::exists(entry), step.session) << step.command;
        EXPECT_EQ(recording->closes, step.closes) << step.command;
        // The stored choice is read back only after an accepted command; the refused ones come
        // first, before any choice was made.
        if (step.status == 200) {
            EXPECT_EQ(load_background_choice(home.path() / "Dropvane"), (BackgroundChoice{step.keep, true}))
                << step.command;
        }
    }
    const char* names[] = {"LOCALAPPDATA", "XDG_CONFIG_HOME"};
    for (int i = 0; i < 2; ++i) {
        if (saved[i]) {
            ::setenv(names[i], saved[i]->c_str(), 1);
        } else {
            ::unsetenv(names[i]);
        }
    }
}

// A language the user chose is kept in the data folder and shown in the state; the guess a page
// sends at its load does not replace it.
TEST_F(ControlFixture, AChosenLanguageIsKeptAndALoadsGuessIsNot) {
    const char* previous = ::getenv("LOCALAPPDATA");
    std::optional<std::string> saved_appdata = previous ? std::optional<std::string>(previous) : std::nullopt;
    ASSERT_EQ(::setenv("LOCALAPPDATA", home.path().c_str(), 1), 0);
    // lang is the language in use, shown is what the state reports as chosen, and file is the
    // content of lang.txt, where nullopt means there is none.
    struct Step {
        const char* command;
        const char* lang;
        const char* shown;  // the state's "lang"
        std::optional<std::string> file;
    };
    // Before a choice is kept, a plain lang command changes the language in use but neither the
    // reported choice nor the file. Once keep=1 has stored "en", a plain v=vi or one with keep=0
    // is answered with ok and changes nothing; another keep=1 replaces the choice.
    const Step steps[] = {
        {"lang?v=en", "en", "", std::nullopt},
        {"lang?v=vi", "vi", "", std::nullopt},
        {"lang?v=en&keep=1", "en", "en", "en"},
        {"lang?v=vi", "en", "en", "en"},
        {"lang?v=vi&keep=0", "en", "en", "en"},
        {"lang?v=vi&keep=1", "vi", "vi", "vi"},
    };
    for (const auto& step : steps) {
        expect_ok(step.command);
        EXPECT_EQ(state->with_lock([](AppState& s) { return s.lang; }), step.lang) << step.command;
        auto shown = nlohmann::json::parse(send(http::verb::get, "state").body)["lang"];
        EXPECT_EQ(shown, step.shown) << step.command;
        EXPECT_EQ(platform::read_small_file(home.path() / "Dropvane" / "lang.txt"), step.file) << step.command;
    }
    if (saved_appdata) {
        ::setenv("LOCALAPPDATA", saved_appdata->c_str(), 1);
    } else {
        ::unsetenv("LOCALAPPDATA");
    }
}

TEST_F(ControlFixture, PickPostsTheKindWordToTheWindow) {
    loop->set(recording);
    // Only the exact words recv and dir pass through. Other spellings, unknown kinds and a missing
    // kind all become "files", and each command still posts one event.
    for (std::string command : {"pick?kind=recv", "pick?kind=dir", "pick?kind=files", "pick?kind=RECV", "pick",
                                "pick?kind=folder"}) {
        expect_ok(command);
    }
    EXPECT_EQ(recording->picks, (std::vector<std::string>{"recv", "dir", "files", "files", "files", "files"}));
}

TEST_F(ControlFixture, ClearupsDropsFinishedUploadsAndKeepsTheOrderOfTheRest) {
    state->with_lock([](AppState& s) { seed_uploads(s); });
    expect_ok("clearups");
    // u1 and u5 were finished and are gone; u4 stays ahead of u2, as it began later.
    state->with_lock([](AppState& s) { EXPECT_EQ(upload_ids(s), (std::vector<std::string>{"u4", "u2"})); });
    std::string body = send(http::verb::get, "state").body;
    EXPECT_TRUE(body.ends_with(R"("ups":[{"done":false,"got":0,"id":"u4","name":"d.jpg","total":7},)"
                               R"({"done":false,"got":3,"id":"u2","name":"b.bin","total":10}]})"))
        << body;
}

TEST_F(ControlFixture, NewlinkReplacesTheTokenAndForgetsEveryPhone) {
    const char* previous = ::getenv("LOCALAPPDATA");
    std::optional<std::string> saved_appdata = previous ? std::optional<std::string>(previous) : std::nullopt;
    // The new token is written to the data folder, so that folder is moved into the test's own
    // directory first.
    ASSERT_EQ(::setenv("LOCALAPPDATA", home.path().c_str(), 1), 0);
    state->with_lock([](AppState& s) { s.clients.touch("phone", MonotonicClock::now(), s.caps.clients); });
    expect_ok("newlink");
    // Token and client count are read under one lock, so they belong to the same moment.
    auto [token, clients] = state->with_lock([](AppState& s) { return std::pair(s.token, s.clients.size()); });
    EXPECT_NE(token, "TokenToken23");
    // As long as the token it replaces, TokenToken23.
    EXPECT_EQ(token.size(), 12u);
    EXPECT_EQ(clients, 0u);
    // The file must hold the same token as the state, or the link would change at the next start.
    std::ifstream saved(home.path() / "Dropvane" / "token.txt");
    std::string saved_token;
    saved >> saved_token;
    EXPECT_EQ(saved_token, token);
    EXPECT_EQ(member_text(send(http::verb::get, "state").body, "clients", "history"), R"("clients":0)");
    if (saved_appdata) {
        ::setenv("LOCALAPPDATA", saved_appdata->c_str(), 1);
    } else {
        ::unsetenv("LOCALAPPDATA");
    }
}

// Fake viewers first on PATH record how they were started.
class OpenFixture : public ControlFixture {
protected:
    // The base must run first to fill the state. The fake programs go into their own folder, and
    // their shared record lies beside it.
    void SetUp() override {
        ControlFixture::SetUp();
        bin_ = home.path() / "bin";
        record_ = home.path() / "record";
        fs::create_directories(bin_);
        for (const char* name : {"xdg-open", "gdbus"}) {
            std::ofstream script(bin_ / name);
            // Appends the program's own name and then each argument on a line of its own, so
            // "xdg-open /x" leaves two lines. The braces send all of it through a single
            // redirection.
            script << "#!/bin/sh\n{ echo \"$(basename \"$0\")\"; for a in \"$@\"; do echo \"$a\"; done; } >> '"
                   << record_.string() << "'\n";
            // Without the execute permission the search along PATH would pass over the script and
            // could reach the real program.
            fs::permissions(bin_ / name, fs::perms::owner_all);
        }
        const char* path = ::getenv("PATH");
        // Kept for TearDown and also appended to the new PATH, since the scripts themselves need
        // basename from there.
        old_path_ = path ? path : "";
        ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

    // The started program may still be writing when the answer arrives, so this polls for the
    // given number of lines, for about 5 s at most (500 times 10 ms). After that it returns what
    // there is, and the caller's comparison shows the difference.
    std::string recorded(std::size_t lines) {
        std::string text;
        for (int i = 0; i < 500; ++i) {
            text = read_file(record_);
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
            std::this_thread::sleep_for(10ms);
        }
        // Removed so that the next call sees only what was started after this one.
        fs::remove(record_);
        return text;
    }

private:
    fs::path bin_, record_;
    std::string old_path_;
};

TEST_F(OpenFixture, StoredUploadIsShownElseTheReceiveFolderOpens) {
    state->with_lock([](AppState& s) { seed_uploads(s); });
    fs::path recv = home.path() / "recv";

    expect_ok("open?id=u1");
    // Eleven lines: the program's name and ten arguments. The path travels as a file URI, so the
    // space becomes %20 and the parentheses %28 and %29. The last argument is two quote
    // characters, an empty string in the notation gdbus reads.
    EXPECT_EQ(recorded(11),
              "gdbus\ncall\n--session\n--dest\norg.freedesktop.FileManager1\n--object-path\n"
              "/org/freedesktop/FileManager1\n--method\norg.freedesktop.FileManager1.ShowItems\n"
              "['file:///recv/a%20%281%29.txt']\n\"\"\n");

    // An unfinished upload, an unknown id, no id and an empty one all fall back to the receive
    // folder. The command has to create it: it is absent before each round, present after, and
    // removed again for the next.
    for (std::string command : {"open?id=u2", "open?id=nope", "open", "open?id="}) {
        EXPECT_FALSE(fs::exists(recv));
        expect_ok(command);
        EXPECT_EQ(recorded(2), "xdg-open\n" + recv.string() + "\n") << command;
        EXPECT_TRUE(fs::is_directory(recv)) << command;
        fs::remove(recv);
    }

    // Once cleared, u1 is no longer known, so its id now opens the folder as an unknown one does.
    expect_ok("clearups");
    expect_ok("open?id=u1");
    EXPECT_EQ(recorded(2), "xdg-open\n" + recv.string() + "\n");
}

TEST_F(OpenFixture, ShowTakesOnlyTheIdOfAReceivedFile) {
    // The inbox holds one received file, which gets id 1. The uploads are there as well, to show
    // that their ids do not work here.
    state->with_lock([](AppState& s) {
        seed_uploads(s);
        Received entry;
        entry.name = "a b.jpg";
        entry.path = "/recv/a b.jpg";
        add_received(s.inbox, entry);
    });
    expect_ok("show?id=1");
    EXPECT_EQ(recorded(11),
              "gdbus\ncall\n--session\n--dest\norg.freedesktop.FileManager1\n--object-path\n"
              "/org/freedesktop/FileManager1\n--method\norg.freedesktop.FileManager1.ShowItems\n"
              "['file:///recv/a%20b.jpg']\n\"\"\n");

    // An upload's id, an unknown number, no number, a path: refused, and nothing starts.
    for (std::string command : {"show?id=u1", "show?id=2", "show?id=0", "show", "show?id=", "show?id=-1",
                                "show?id=%2Fetc%2Fpasswd", "show?id=1%2F..%2F..%2Fetc"}) {
        Answer answer = post(command);
        EXPECT_EQ(answer.status, 404u) << command;
        EXPECT_EQ(answer.body, "not found") << command;
    }
    // The id is valid, so the refusal is due to the method alone: a plain GET must not start a
    // program.
    EXPECT_EQ(send(http::verb::get, "show?id=1").status, 405u);
    // Gives a program started by mistake time to write its record. The earlier call to recorded()
    // deleted the file, so finding one now means something ran.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(home.path() / "record"));
}

}  // namespace
}  // namespace dropvane

// POSIX only: shell scripts stand in for curl and the connector.
#include "tunnel/tunnel.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "fakes.h"

namespace dropvane {
namespace {
using namespace test;
using State = TunnelStatus::State;

const std::string quick_address = "https://grants-nearby-quarterly-rt.trycloudflare.com";

// What the connector writes to its error output when it makes a quick tunnel.
const std::vector<std::string> quick_tunnel_log = {
    "2025-07-21T09:14:02Z INF Thank you for trying Cloudflare Tunnel. Doing so, without a Cloudflare account, is a "
    "quick way to experiment and try it out. However, be aware that these account-less Tunnels have no uptime "
    "guarantee, are subject to the Cloudflare Online Services Terms of Use (https://www.cloudflare.com/website-terms/), "
    "and Cloudflare reserves the right to investigate your use of Tunnels for violations of such terms. If you intend "
    "to use Tunnels in production you should use a pre-created named tunnel by following: "
    "https://developers.cloudflare.com/cloudflare-one/connections/connect-apps",
    "2025-07-21T09:14:02Z INF Requesting new quick Tunnel on trycloudflare.com...",
    "2025-07-21T09:14:04Z INF +--------------------------------------------------------------------------------------------+",
    "2025-07-21T09:14:04Z INF |  Your quick Tunnel has been created! Visit it at (it may take some time to be reachable):  |",
    "2025-07-21T09:14:04Z INF |  https://grants-nearby-quarterly-rt.trycloudflare.com                                       |",
    "2025-07-21T09:14:04Z INF +--------------------------------------------------------------------------------------------+",
    "2025-07-21T09:14:04Z INF Cannot determine default configuration path. No file [config.yml config.yaml] in "
    "[~/.cloudflared ~/.cloudflare-warp ~/cloudflare-warp /etc/cloudflared /usr/local/etc/cloudflared]",
    "2025-07-21T09:14:04Z INF Version 2025.7.0 (Checksum 173276e3370f366493fb818ebe33cca23a9601d721ca3c03085b3f838eaf3ca9)",
    "2025-07-21T09:14:04Z INF GOOS: linux, GOVersion: go1.24.2, GoArch: amd64",
    "2025-07-21T09:14:04Z INF Settings: map[ha-connections:1 no-autoupdate:true protocol:http2 url:http://127.0.0.1:8686]",
    "2025-07-21T09:14:04Z INF Generated Connector ID: 4f1b6a0e-8d1c-4b7e-9a55-2f3c8e7d9b10",
    "2025-07-21T09:14:04Z INF Initial protocol http2",
    "2025-07-21T09:14:05Z INF Registered tunnel connection connIndex=0 connection=7d3e2c1a-5b6f-4e8d-a9c0-1b2d3e4f5a6b "
    "event=0 ip=198.41.192.77 location=ams08 protocol=http2",
};

// Shell code that writes `lines` to standard error, each ended by `line_end`.
std::string log_lines(const std::vector<std::string>& lines, const std::string& line_end = "\\n") {
    // printf repeats its format for each argument, so {"a", "b"} becomes printf '%s\n' 'a' 'b'
    // >&2. The line end is part of that format, which is why callers pass escapes for printf to
    // interpret and not the characters themselves.
    std::string code = "printf '%s" + line_end + "'";
    for (const std::string& line : lines) {
        std::string quoted;
        // A quote inside a line closes the string, adds an escaped quote and opens it again: it's
        // becomes 'it'\''s'. Other bytes, \xFF among them, pass unchanged.
        for (char c : line) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        code += " '" + quoted + "'";
    }
    return code + " >&2\n";
}

TEST(FindQuickAddress, ReadsTheAddressOfOneLogLine) {
    struct Case {
        std::string line;
        std::optional<std::string> address;
    };
    const Case cases[] = {
        {"INF |  https://abc-def.trycloudflare.com                |", "https://abc-def.trycloudflare.com"},
        {"https://abc.trycloudflare.com/", "https://abc.trycloudflare.com"},
        {"https://abc.trycloudflare.com///  more", "https://abc.trycloudflare.com"},
        {"https://abc.trycloudflare.com|rest", "https://abc.trycloudflare.com"},
        {"see:https://abc.trycloudflare.com\t", "https://abc.trycloudflare.com"},
        {"https://abc.trycloudflare.com\xC2\xA0(no-break space)", "https://abc.trycloudflare.com"},
        {"https://abc.trycloudflare.com\xE3\x80\x80(ideographic space)", "https://abc.trycloudflare.com"},
        {"https://api.trycloudflare.com", std::nullopt},
        {"https://api.trycloudflare.com/", std::nullopt},
        {"Post \"https://api.trycloudflare.com/tunnel\": no such host", std::nullopt},
        {"https://abc.example.com", std::nullopt},
        {"https://abc.trycloudflare.com.example.com", std::nullopt},
        {"https://trycloudflare.com", std::nullopt},
        {"HTTPS://abc.trycloudflare.com", std::nullopt},
        {"http://abc.trycloudflare.com", std::nullopt},
        {"https://other.example https://abc.trycloudflare.com", std::nullopt},  // only the first address counts
        {"https:///", std::nullopt},
        // Text that merely ends in the domain: a path, a user, a port, a deeper host.
        {"https://evil.example/x.trycloudflare.com", std::nullopt},
        {"GET https://evil.example/?q=.trycloudflare.com", std::nullopt},
        {"https://evil.example#.trycloudflare.com", std::nullopt},
        {"https://user@abc.trycloudflare.com", std::nullopt},
        {"https://evil.example@abc.trycloudflare.com", std::nullopt},
        {"https://abc.trycloudflare.com:8443", std::nullopt},
        {"https://abc.trycloudflare.com/path", std::nullopt},
        {"https://a.b.trycloudflare.com", std::nullopt},
        {"https://.trycloudflare.com", std::nullopt},
        {"https://-abc.trycloudflare.com", std::nullopt},
        {"https://abc_def.trycloudflare.com", std::nullopt},
        {"https://ab%63.trycloudflare.com", std::nullopt},
        {"https://" + std::string(64, 'a') + ".trycloudflare.com", std::nullopt},
        {"https://" + std::string(63, 'a') + ".trycloudflare.com", "https://" + std::string(63, 'a') + ".trycloudflare.com"},
        {"https://Abc-9.trycloudflare.com", "https://Abc-9.trycloudflare.com"},
        {"no address", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_quick_address(c.line, "trycloudflare.com"), c.address) << c.line;
    }
}

TEST(FindQuickAddress, FindsOnlyTheTunnelInARealisticLog) {
    std::vector<std::string> found;
    // The notice also links to two other https pages, and the settings line holds an http address;
    // none of them may be taken for the tunnel.
    for (const std::string& line : quick_tunnel_log) {
        if (auto address = find_quick_address(line, "trycloudflare.com")) found.push_back(*address);
    }
    EXPECT_EQ(found, std::vector<std::string>{quick_address});
    // When the request for a tunnel fails, the log names the api host under the same domain.
    // Taking it would make the link probe and show an address that is no tunnel.
    EXPECT_EQ(find_quick_address("2025-07-21T09:14:02Z ERR failed to request quick Tunnel error=\"Post "
                                 "\\\"https://api.trycloudflare.com/tunnel\\\": dial tcp: lookup "
                                 "api.trycloudflare.com: no such host\"",
                                 "trycloudflare.com"),
              std::nullopt);
}

// Runs a real Tunnel on the fake scripts and watches it from outside, through the shared state,
// the scripts' records and the pauses asked for. Work goes on in the link's own threads, so a test
// waits with eventually for what they do and compares directly only what is settled when start()
// or stop() returns.
class Supervisor : public ::testing::Test {
protected:
    // The link is stopped here whatever the test left running, and a thread still counted after
    // the wait fails the test. A test that resets the pointer has ended its link already.
    void TearDown() override {
        if (!tunnel) return;
        tunnel->stop();
        EXPECT_TRUE(all_link_threads_ended());
    }

    // stop() does not wait for the threads, so their number is polled. Tests call this before they
    // check that nothing was written late, and before a local FakeTools removes its folder.
    bool all_link_threads_ended() {
        return eventually([&] { return !tunnel || tunnel->running_threads() == 0; });
    }

    // Starts the link; a setup given makes a new link object, replacing the last one.
    void start(std::optional<TunnelSetup> setup = {}) {
        // Without a setup the object is kept, so generations go on and threads of an outdated run
        // still belong to it. With one, the new Tunnel is built before the old one is destroyed,
        // and both use the same state.
        if (setup || !tunnel) tunnel = std::make_unique<Tunnel>(state, setup ? *setup : fakes.setup(sleeper));
        tunnel->start();
    }

    // Goes up by one when a start after an error takes effect and stays when a start is ignored,
    // so comparing it before and after start() tells the two apart.
    std::uint64_t generation() {
        return state->with_lock([](AppState& s) { return s.tunnel_gen; });
    }

    std::optional<int> connector_child_id() {
        auto id = tunnel->connector_id();
        if (!id) return std::nullopt;
        return static_cast<int>(*id);
    }

    // A status left from an earlier run satisfies this at once. Repeated runs that expect the same
    // error therefore rely on start() changing the status before it returns.
    bool status_becomes(const TunnelStatus& expected) {
        return eventually([&] { return status_of(state) == expected; });
    }

    // Scripts wait for this file in a loop. It is not taken away again, so later runs in the same
    // folder pass straight through.
    void open_gate() { write_file(fakes.root() / "gate", ""); }

    // Members are destroyed in reverse order: the link goes before the folder, the sleeper and the
    // state it uses. The connector path must follow fakes, since it is built from it.
    FakeTools fakes;
    std::shared_ptr<FakeSleeper> sleeper = std::make_shared<FakeSleeper>();
    SharedState state = make_state();
    std::unique_ptr<Tunnel> tunnel;
    fs::path connector = fakes.data() / "cloudflared";
};

// Probes wait for the test to open the gate before they answer.
const std::string gated_probe = "while [ ! -e \"$fake/gate\" ]; do sleep 0.01; done\nprintf dropvane";

TEST_F(Supervisor, QuickRunIsOnAfterTheFirstAnsweringProbe) {
    // With exec, sleep takes over the shell's process, so the pid recorded by the script is the
    // one that must be ended. Lines end in \r\n here, and the address has to be found all the
    // same.
    fakes.write_connector(connector, log_lines(quick_tunnel_log, "\\r\\n") + "exec sleep 1000");
    start();
    ASSERT_TRUE(status_becomes(TunnelStatus::on(quick_address))) << status_of(state).detail;

    auto connectors = fakes.calls("connector");
    ASSERT_EQ(connectors.size(), 1u);
    const std::vector<std::string> quick_arguments = {"tunnel", "--no-autoupdate", "--protocol", "http2",
                                                      "--url",  "http://127.0.0.1:8686"};
    EXPECT_EQ(connectors[0].arguments, quick_arguments);
    EXPECT_FALSE(connectors[0].environment.contains("TUNNEL_TOKEN"));
    auto probes = fakes.calls("probe");
    // The default fake answers dropvane, which counts as reachable: one probe is enough and no
    // pause follows.
    ASSERT_EQ(probes.size(), 1u);
    const std::vector<std::string> probe_arguments = {"-s", "--max-time", "6", "--doh-url",
                                                      "https://doh.example/dns-query", quick_address + "/__ping"};
    EXPECT_EQ(probes[0].arguments, probe_arguments);
    EXPECT_EQ(fakes.calls().size(), 2u) << "no download and no relay call";
    EXPECT_EQ(sleeper->total(), 0u);
    EXPECT_EQ(connector_child_id(), connectors[0].pid);

    tunnel->stop();
    // Status and id are settled when stop() returns; the process itself may take a moment longer,
    // hence the wait.
    EXPECT_EQ(status_of(state), TunnelStatus::off());
    EXPECT_EQ(connector_child_id(), std::nullopt);
    EXPECT_TRUE(eventually([&] { return process_gone(connectors[0].pid); }));
}

TEST_F(Supervisor, QuickRunKeepsTheFirstAddressOfALaunch) {
    // A later line of the log (a request the connector logs, say) never replaces the tunnel's address.
    const std::string later = "https://other-tunnel.trycloudflare.com";
    fakes.write_connector(connector, log_lines({"INF |  " + quick_address + "  |", "ERR " + later}) + "exec sleep 1000");
    start();
    ASSERT_TRUE(status_becomes(TunnelStatus::on(quick_address))) << status_of(state).detail;
    // A probe of the later line would follow at once: give it the time to show up.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(status_of(state), TunnelStatus::on(quick_address));
    auto probes = fakes.calls("probe");
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].arguments.back(), quick_address + "/__ping");
}

TEST_F(Supervisor, NamedRunShowsItsAddressAfterFortyFailedProbes) {
    const std::string secret_token = "eyJhIjoiNmE0ZjEifQ-secret";
    fakes.queue_relay_reply(R"({"id":"dev-1","secret":"s1","token":")" + secret_token +
                            R"(","url":"https://pc.relay.example"})" "\n200");
    // A reply other than dropvane counts as a failed probe, even though curl itself succeeds.
    fakes.set_probe("printf 'not yet'");
    fakes.write_connector(connector, "exec sleep 1000");
    TunnelSetup setup = fakes.setup(sleeper);
    setup.relay_base = "https://relay.example/api";
    start(setup);

    ASSERT_TRUE(status_becomes(TunnelStatus::on("https://pc.relay.example"))) << status_of(state).word();
    EXPECT_EQ(fakes.calls("probe").size(), 40u);
    // One pause follows each failed probe, the fortieth included. 40 times 1.5 s would be a full
    // minute, which FakeSleeper skips.
    EXPECT_EQ(sleeper->count(1500ms), 40);

    auto connectors = fakes.calls("connector");
    ASSERT_EQ(connectors.size(), 1u);
    const std::vector<std::string> named_arguments = {"tunnel", "--no-autoupdate", "--protocol", "http2", "run"};
    EXPECT_EQ(connectors[0].arguments, named_arguments);
    // The token reaches the connector through its environment; the arguments end in a bare run.
    EXPECT_EQ(connectors[0].environment["TUNNEL_TOKEN"], secret_token);
    // The token is never on a command line, nor anywhere in the data folder.
    for (const Call& call : fakes.calls()) {
        for (const std::string& argument : call.arguments) EXPECT_EQ(argument.find(secret_token), std::string::npos);
    }
    // The search covers device.json too. The fakes' own records, which do hold the token in an
    // .env file, lie in calls/ outside this folder.
    for (const auto& entry : fs::recursive_directory_iterator(fakes.data())) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(read_file(entry.path()).find(secret_token), std::string::npos) << entry.path();
        }
    }
}

TEST_F(Supervisor, ConnectorThatKeepsEndingIsLost) {
    struct Case {
        const char* name;
        std::string connector;
    };
    // In the second row the process would sleep on. The byte \xFF alone ends the launch, so the
    // link has to end the process itself.
    const Case cases[] = {
        {"the connector exits", log_lines({"INF |  " + quick_address + "  |"}) + "exit 1"},
        {"the log stops being UTF-8 while the connector runs",
         log_lines({"INF |  " + quick_address + "  |", "bad \xFF byte", "INF after"}) + "exec sleep 1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTools fakes;
        auto sleeper = std::make_shared<FakeSleeper>();
        fakes.set_probe("printf 'not yet'");  // an address that never answers would be shown after 40 probes
        fakes.write_connector(fakes.data() / "cloudflared", c.connector);
        start(fakes.setup(sleeper));

        ASSERT_TRUE(status_becomes(TunnelStatus::err("lost")));
        // Probes may outlast the status by a moment. Waiting for them gives the second look at the
        // status its meaning, and the folder they use is removed at the end of this iteration.
        ASSERT_TRUE(all_link_threads_ended());
        EXPECT_EQ(status_of(state), TunnelStatus::err("lost")) << "a probe of an ended launch wrote its address";
        auto connectors = fakes.calls("connector");
        EXPECT_EQ(connectors.size(), 3u);
        // Each of the three launches is followed by a pause, the last one too.
        EXPECT_EQ(sleeper->count(2000ms), 3);
        // A launch that ran through its 40 failed probes would have had its address shown, so the
        // total must stay below 120.
        EXPECT_LT(fakes.calls("probe").size(), 3u * 40u);
        EXPECT_EQ(connector_child_id(), std::nullopt);
        for (const Call& launch : connectors) EXPECT_TRUE(eventually([&] { return process_gone(launch.pid); }));
    }
}

TEST_F(Supervisor, FailuresEndTheRunWithTheirWord) {
    struct Case {
        const char* failure;
        std::function<void(FakeTools&)> arrange;
    };
    // The first file is large enough to be chosen but may not be executed, so the failure comes at
    // launch. The last row's download matches the pin set below and then meets a directory where
    // its final name should be.
    const Case cases[] = {
        {"run_fail",
         [](FakeTools& fakes) { fakes.write_connector(fakes.data() / "cloudflared", "exit 0", /*executable=*/false); }},
        {"dl_fail", [](FakeTools&) {}},  // no connector anywhere, and the download fails
        {"save_fail",
         [](FakeTools& fakes) {
             fs::create_directories(fakes.data() / "cloudflared" / "in-the-way");
             fakes.set_download("head -c 1000000 /dev/zero | tr '\\0' a > \"$out\"");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        FakeTools fakes;
        auto sleeper = std::make_shared<FakeSleeper>();
        c.arrange(fakes);
        TunnelSetup setup = fakes.setup(sleeper);
        setup.connector_sha256 = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";  // 1,000,000 "a"
        start(setup);
        ASSERT_TRUE(status_becomes(TunnelStatus::err(c.failure))) << status_of(state).detail;
        ASSERT_TRUE(all_link_threads_ended());
        EXPECT_TRUE(fakes.calls("connector").empty());
        EXPECT_EQ(sleeper->total(), 0u) << "no second attempt";
    }
}

TEST_F(Supervisor, StartWhileDownloadingChangesNothingAndRetryAfterAnErrorStartsAgain) {
    // Holds the download open until the gate exists, so the second start() surely comes while it
    // runs.
    fakes.set_download("while [ ! -e \"$fake/gate\" ]; do sleep 0.01; done\nexit 22");
    start();
    ASSERT_TRUE(status_becomes({State::dl, {}}));
    std::uint64_t first = generation();
    start();
    EXPECT_EQ(generation(), first);
    open_gate();
    ASSERT_TRUE(status_becomes(TunnelStatus::err("dl_fail")));
    ASSERT_TRUE(all_link_threads_ended());
    EXPECT_EQ(fakes.calls("download").size(), 1u);

    start();  // the Retry button
    EXPECT_EQ(generation(), first + 1);
    ASSERT_TRUE(status_becomes(TunnelStatus::err("dl_fail")));
    // Two in all: the ignored start() did not download, and the retry did so once.
    EXPECT_EQ(fakes.calls("download").size(), 2u);
}

TEST_F(Supervisor, StartWhileStartingOrOnChangesNothing) {
    fakes.set_probe(gated_probe);
    fakes.write_connector(connector, log_lines(quick_tunnel_log) + "exec sleep 1000");
    start();
    // The probe hangs at the gate: the address is known and the connector runs, yet the status
    // stays at starting until a probe answers.
    ASSERT_TRUE(eventually([&] { return fakes.calls("probe").size() == 1; }));
    EXPECT_EQ(status_of(state).state, State::starting);
    std::uint64_t first = generation();
    start();
    EXPECT_EQ(generation(), first);

    open_gate();
    ASSERT_TRUE(status_becomes(TunnelStatus::on(quick_address)));
    start();
    EXPECT_EQ(generation(), first);
    EXPECT_EQ(status_of(state), TunnelStatus::on(quick_address));
    EXPECT_EQ(fakes.calls("connector").size(), 1u);
}

TEST_F(Supervisor, StopWhileStartingShowsOffAndTheOldRunWritesNothing) {
    fakes.set_probe(gated_probe);
    fakes.write_connector(connector, log_lines(quick_tunnel_log) + "exec sleep 1000");
    start();
    ASSERT_TRUE(eventually([&] { return fakes.calls("probe").size() == 1; }));
    int connector_pid = fakes.calls("connector").at(0).pid;

    tunnel->stop();
    EXPECT_EQ(status_of(state), TunnelStatus::off());
    EXPECT_TRUE(eventually([&] { return process_gone(connector_pid); }));
    open_gate();  // the probe would now succeed
    // Only when the old run's threads are over can a late write be ruled out; off must still stand
    // then.
    ASSERT_TRUE(all_link_threads_ended());
    EXPECT_EQ(status_of(state), TunnelStatus::off());
    EXPECT_EQ(connector_child_id(), std::nullopt);
    EXPECT_EQ(fakes.calls("connector").size(), 1u) << "the stopped run launched again";
}

TEST_F(Supervisor, RestartStopsTheProbesOfTheEndedLaunch) {
    const std::string first_address = "https://first-launch.trycloudflare.com";
    const std::string second_address = "https://second-launch.trycloudflare.com";
    // The first address never answers; the first launch ends once it has been probed.
    fakes.set_probe("case \"$url\" in\n  *first-launch*) touch \"$fake/probed\"; sleep 0.05; printf no;;\n"
                    "  *) printf dropvane;;\nesac");
    // $launch is 1 in the first run and 2 in the second. Launch one prints its address, waits
    // until a probe has made the probed file and exits; that probe sleeps another 0.05 s, so the
    // launch can end while it still runs. Launch two stays up, and its address answers at once.
    fakes.write_connector(connector,
                          "if [ \"$launch\" = 1 ]; then\n" + log_lines({"INF |  " + first_address + "  |"}) +
                              "  while [ ! -e \"$fake/probed\" ]; do sleep 0.01; done\n  exit 0\nfi\n" +
                              log_lines({"INF |  " + second_address + "  |"}) + "exec sleep 1000");
    start();
    ASSERT_TRUE(status_becomes(TunnelStatus::on(second_address))) << status_of(state).detail;
    // Left running: the supervisor, reading the second launch's log.
    ASSERT_TRUE(eventually([&] { return tunnel->running_threads() == 1; }));
    EXPECT_EQ(status_of(state), TunnelStatus::on(second_address));
    std::size_t first_probes = 0;
    for (const Call& probe : fakes.calls("probe")) first_probes += probe.arguments.back().starts_with(first_address);
    EXPECT_GE(first_probes, 1u);
    // Reaching 40 would mean that the first launch's probes went on to their limit after it had
    // ended.
    EXPECT_LT(first_probes, 40u);
}

// The program ends while curl runs that never end belong to the link: the current run's and,
// after "off" and "on" again, an outdated one's. Ending the link ends them all at once.
TEST_F(Supervisor, ShutDownEndsTheCurlRunsOfEveryRun) {
    struct Case {
        const char* name;
        std::function<void(FakeTools&, TunnelSetup&)> arrange;
        const char* kind;  // of the curl runs that hang
    };
    const Case cases[] = {
        {"a download", [](FakeTools& fakes, TunnelSetup&) { fakes.set_download("exec sleep 1000"); }, "download"},
        {"a relay call",
         [](FakeTools& fakes, TunnelSetup& setup) {
             // With a connector in place the run needs no download and goes on to the relay call,
             // where it hangs.
             fakes.write_connector(fakes.data() / "cloudflared", "exec sleep 1000");
             fakes.set_relay("exec sleep 1000");
             setup.relay_base = "https://relay.example/api";
         },
         "relay"},
        {"a probe",
         [](FakeTools& fakes, TunnelSetup&) {
             fakes.write_connector(fakes.data() / "cloudflared", log_lines(quick_tunnel_log) + "exec sleep 1000");
             fakes.set_probe("exec sleep 1000");
         },
         "probe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTools fakes;
        TunnelSetup setup = fakes.setup(sleeper);
        c.arrange(fakes, setup);
        start(setup);
        ASSERT_TRUE(eventually([&] { return fakes.calls(c.kind).size() == 1; }));
        tunnel->stop();
        // No setup is passed: the same Tunnel must own the hanging curl of the stopped run and
        // that of the new one.
        start();
        ASSERT_TRUE(eventually([&] { return fakes.calls(c.kind).size() == 2; }));

        tunnel->shut_down();
        EXPECT_EQ(status_of(state), TunnelStatus::off());
        for (const Call& call : fakes.calls()) {
            // The scripts would sleep for 1000 s, so being gone within two seconds means that they
            // were ended. Connectors are in this list too.
            EXPECT_TRUE(eventually([&] { return process_gone(call.pid); }, 2s)) << call.kind << " still runs";
        }
        EXPECT_TRUE(all_link_threads_ended());
        // Destroying the link after shut_down() must not change the status, and TearDown then
        // finds nothing to stop.
        tunnel.reset();
        EXPECT_EQ(status_of(state), TunnelStatus::off());
        for (const auto& entry : fs::directory_iterator(fakes.data())) {
            EXPECT_NE(entry.path().extension(), ".download") << "left behind: " << entry.path();
        }
    }
}

// "Off" ends a download under way, and what it wrote goes; the next run downloads afresh
// under the usual name.
TEST_F(Supervisor, OffEndsADownloadUnderWay) {
    fakes.set_download("printf partial > \"$out\"\nwhile [ ! -e \"$fake/gate\" ]; do sleep 0.01; done\n"
                       "touch \"$fake/finished.$$\"\nexit 22");
    start();
    ASSERT_TRUE(eventually([&] { return fakes.calls("download").size() == 1; }));
    const Call first = fakes.calls("download").at(0);
    const fs::path target = first.arguments.at(6);
    ASSERT_TRUE(eventually([&] { return fs::exists(target); }));
    tunnel->stop();
    EXPECT_TRUE(eventually([&] { return process_gone(first.pid); }));
    ASSERT_TRUE(all_link_threads_ended());
    EXPECT_EQ(status_of(state), TunnelStatus::off()) << "an ended download tells nothing";
    EXPECT_FALSE(fs::exists(target));

    open_gate();
    start();  // on again
    ASSERT_TRUE(status_becomes(TunnelStatus::err("dl_fail")));
    EXPECT_FALSE(fs::exists(fakes.root() / ("finished." + std::to_string(first.pid)))) << "the first was ended";
    EXPECT_EQ(fs::path(fakes.calls("download").at(1).arguments.at(6)), fakes.data() / "cloudflared.download");
}

// A download whose file stops growing is ended past the bound, with its progress shown
// until then; a connector that never gives its address is ended past its own bound.
TEST_F(Supervisor, NothingWaitsForEverOnADownloadOrAnAddress) {
    TunnelSetup setup = fakes.setup(sleeper);
    setup.download_stall_bound = 300ms;
    setup.first_address_bound = 300ms;
    fakes.set_download("printf MZ-some > \"$out\"\nexec sleep 1000");
    start(setup);
    ASSERT_TRUE(status_becomes({State::dl, {}, 7}));
    ASSERT_TRUE(status_becomes(TunnelStatus::err("dl_fail")));
    const Call download = fakes.calls("download").at(0);
    EXPECT_TRUE(eventually([&] { return process_gone(download.pid); }));
    EXPECT_FALSE(fs::exists(download.arguments.at(6)));

    fakes.write_connector(connector, "exec sleep 1000");  // says nothing, never ends
    start();
    ASSERT_TRUE(status_becomes(TunnelStatus::err("lost")));
    const Call launch = fakes.calls("connector").at(0);
    EXPECT_TRUE(eventually([&] { return process_gone(launch.pid); }));
    EXPECT_EQ(fakes.calls("connector").size(), 1u) << "not launched again";
}

// The program is killed with SIGKILL while the connector and a curl probe run: neither survives it.
TEST(SupervisorDeathTest, KillingTheProgramEndsTheConnectorAndCurl) {
    // In this style the child starts the test program anew and runs this test from its first line
    // up to the exit check, so the lines before that check run in both processes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The re-run child that is killed works in the parent's folder, named in the environment.
    const char* inherited = std::getenv("DROPVANE_TEST_FAKES");
    FakeTools fakes(inherited ? fs::path(inherited) : fs::path());
    // Set before the child starts, so that it inherits the name. The parent owns the folder and
    // reads the records after the kill.
    if (!inherited) ::setenv("DROPVANE_TEST_FAKES", fakes.root().c_str(), 1);
    fakes.set_probe("exec sleep 1000");
    fakes.write_connector(fakes.data() / "cloudflared", log_lines(quick_tunnel_log) + "exec sleep 1000");

    // SIGKILL leaves no room for destructors or shut_down(), so the connector and curl must end
    // without the program's own cleanup. The block waits for the probe first, or there would be
    // nothing that could outlive the program.
    EXPECT_EXIT(
        {
            Tunnel tunnel(make_state(), fakes.setup(std::make_shared<FakeSleeper>()));
            tunnel.start();
            eventually([&] { return fakes.calls("probe").size() == 1; });
            ::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    ::unsetenv("DROPVANE_TEST_FAKES");

    auto calls = fakes.calls();
    // One connector and one probe. The count also catches a child that was killed before both had
    // started, since the result of its wait is not checked.
    ASSERT_EQ(calls.size(), 2u);
    for (const Call& call : calls) {
        EXPECT_TRUE(eventually([&] { return process_gone(call.pid); }, 2s)) << call.kind << " still runs";
    }
}

}  // namespace
}  // namespace dropvane

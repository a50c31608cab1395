// POSIX only: shell scripts stand in for curl and the connector.
#include "tunnel/relay.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace dropvane {
namespace {
using namespace test;
using nlohmann::json;

TEST(RelayOutput, SplitsTheStatusAtTheLastLineFeed) {
    struct Case {
        std::string output;
        std::optional<std::uint16_t> status;  // nothing: no answer
        // In rows without a status, {} is a filler that is not compared. Elsewhere the braces pick
        // the JSON type: {1, 2} is an array, while a list of pairs with string keys is an object.
        json body;
    };
    // The text after the last line feed is the status and what precedes it the body, each with
    // surrounding white space ignored: "  [1, 2]  \n 410 \r" gives 410 and [1,2]. A plus sign and
    // leading zeros pass, and 65535 is the largest number that fits. One bad half discards the
    // whole answer.
    const Case cases[] = {
        {"{}\n200", 200, json::object()},
        {"{\n  \"url\": \"https://a.example\",\n  \"token\": \"t\"\n}\n200", 200,
         {{"url", "https://a.example"}, {"token", "t"}}},
        {"  [1, 2]  \n 410 \r", 410, {1, 2}},
        {"\"x\"\n+200", 200, "x"},
        {"null\n0065535", 65535, nullptr},
        {"\"\xFF\"\n200", 200, "\xEF\xBF\xBD"},  // bytes that are not UTF-8 are replaced
        {"{}200", std::nullopt, {}},              // no line feed
        {"{}\n200\n", std::nullopt, {}},          // the status line comes last
        {"{}\n65536", std::nullopt, {}},
        {"{}\n-1", std::nullopt, {}},
        {"{}\n+", std::nullopt, {}},
        {"{}\n2 00", std::nullopt, {}},
        {"\n410", std::nullopt, {}},               // an empty body is no JSON
        {"<html>gone</html>\n410", std::nullopt, {}},
        {"{} {}\n200", std::nullopt, {}},          // exactly one value
        {"\xEF\xBB\xBF{}\n200", std::nullopt, {}},  // a byte-order mark is not white space
    };
    for (const auto& c : cases) {
        auto answer = parse_relay_output(c.output);
        // Stops before either optional is dereferenced when just one of them holds a value.
        ASSERT_EQ(answer.has_value(), c.status.has_value()) << c.output;
        if (answer) {
            EXPECT_EQ(answer->status, *c.status) << c.output;
            EXPECT_EQ(answer->body, c.body) << c.output;
        }
    }
}

struct RelayCase {
    const char* name;
    std::optional<std::string> device_json;  // "device.json" before the run; nothing: absent
    std::vector<std::string> replies;        // what curl writes for each call, in order
    std::vector<std::pair<std::string, std::string>> calls;  // (call name, body) expected
    // Exact content of device.json after the run; nothing means that no file may exist.
    std::optional<std::string> device_after;
    std::optional<std::string> url;  // of the named tunnel obtained; its token is always "tun-token"
};

// Answers token requests as well as registrations. In a token row its dev-2 identity must not
// reach device.json, since only a registration stores one.
const std::string named_answer = R"({"id":"dev-2","secret":"s2","token":"tun-token","url":"https://pc.relay.example"})";

// A stored identity leads to a token request, a missing one to a registration, and a 410 with a
// JSON body from the first to the second: the token call for dev-1 gets 410, register answers 200,
// and dev-2 replaces dev-1. Storing the identity does not depend on the url, so a tunnel can be
// refused while device.json is still written. The refused address in the last row starts with
// dashes; probes pass the address to curl as an argument, where that would read as an option.
const RelayCase relay_cases[] = {
    {"no identity: one registration with the port alone",
     std::nullopt,
     {named_answer + "\n200"},
     {{"register", R"({"port":8686})"}},
     R"({"id":"dev-2","secret":"s2"})",
     "https://pc.relay.example"},
    {"a stored identity asks for a token",
     R"({"id":"dev-1","secret":"s1"})",
     {R"({"token":"tun-token","url":"https://pc.relay.example"})" "\n200"},
     {{"token", R"({"id":"dev-1","port":8686,"secret":"s1"})"}},
     R"({"id":"dev-1","secret":"s1"})",
     "https://pc.relay.example"},
    {"410 with a JSON body: the identity is dropped and the computer registers again",
     R"({"id":"dev-1","secret":"s1"})",
     {"{\"error\":\"gone\"}\n410", named_answer + "\n200"},
     {{"token", R"({"id":"dev-1","port":8686,"secret":"s1"})"}, {"register", R"({"port":8686})"}},
     R"({"id":"dev-2","secret":"s2"})",
     "https://pc.relay.example"},
    {"410 without a body is no answer: the identity stays",
     R"({"id":"dev-1","secret":"s1"})",
     {"\n410"},
     {{"token", R"({"id":"dev-1","port":8686,"secret":"s1"})"}},
     R"({"id":"dev-1","secret":"s1"})",
     std::nullopt},
    {"another status to a token request gives nothing",
     R"({"id":"dev-1","secret":"s1"})",
     {named_answer + "\n500"},
     {{"token", R"({"id":"dev-1","port":8686,"secret":"s1"})"}},
     R"({"id":"dev-1","secret":"s1"})",
     std::nullopt},
    {"an identity that is not an object sends nulls",
     "  [1, 2]\n",
     {named_answer + "\n200"},
     {{"token", R"({"id":null,"port":8686,"secret":null})"}},
     "  [1, 2]\n",
     "https://pc.relay.example"},
    {"an identity that is not JSON counts as absent and is replaced",
     "{oops",
     {named_answer + "\n200"},
     {{"register", R"({"port":8686})"}},
     R"({"id":"dev-2","secret":"s2"})",
     "https://pc.relay.example"},
    {"a pretty-printed registration: members copied whatever their type, in order, missing ones null",
     std::nullopt,
     {"{\n  \"url\": \"https://pc.relay.example\",\n  \"token\": \"tun-token\",\n  \"id\": {\"n\": 7, \"tag\": \"b\"}\n}\n200"},
     {{"register", R"({"port":8686})"}},
     R"({"id":{"n":7,"tag":"b"},"secret":null})",
     "https://pc.relay.example"},
    {"a registration whose url is no string still stores the identity",
     std::nullopt,
     {R"({"id":"dev-2","secret":"s2","token":"tun-token","url":42})" "\n200"},
     {{"register", R"({"port":8686})"}},
     R"({"id":"dev-2","secret":"s2"})",
     std::nullopt},
    {"an empty object is a valid answer without a tunnel",
     std::nullopt,
     {"{}\n200"},
     {{"register", R"({"port":8686})"}},
     R"({"id":null,"secret":null})",
     std::nullopt},
    {"a failed registration stores nothing",
     std::nullopt,
     {named_answer + "\n503"},
     {{"register", R"({"port":8686})"}},
     std::nullopt,
     std::nullopt},
    {"no answer at all (curl fails without output)",
     std::nullopt,
     {},
     {{"register", R"({"port":8686})"}},
     std::nullopt,
     std::nullopt},
    {"an address that is not https is refused",
     std::nullopt,
     {R"({"id":"dev-2","secret":"s2","token":"tun-token","url":"--output=/tmp/x"})" "\n200"},
     {{"register", R"({"port":8686})"}},
     R"({"id":"dev-2","secret":"s2"})",
     std::nullopt},
};

TEST(ObtainNamedTunnel, FollowsTheRelayServicesAnswers) {
    for (const RelayCase& c : relay_cases) {
        SCOPED_TRACE(c.name);
        FakeTools fakes;
        fs::path device = fakes.data() / "device.json";
        if (c.device_json) write_file(device, *c.device_json);
        // Replies are taken in the order queued. A call beyond the last one makes the fake exit
        // with 7 and no output, which is how the row without replies gets no answer.
        for (const std::string& reply : c.replies) fakes.queue_relay_reply(reply);
        TunnelSetup setup = fakes.setup(std::make_shared<FakeSleeper>());
        setup.relay_base = "https://relay.example/api";

        auto named = obtain_named_tunnel(setup, 8686);

        // Runs of all kinds are counted, so a stray download or probe would fail the row too.
        auto calls = fakes.calls();
        ASSERT_EQ(calls.size(), c.calls.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            // The -w option makes curl append a line feed and the status code to the body, the
            // form that parse_relay_output splits. Bodies are compared as text, with their keys in
            // alphabetical order: id, port, secret.
            const std::vector<std::string> expected = {
                "-s", "--max-time", "25", "-X", "POST", "-H", "content-type: application/json", "-w",
                "\n%{http_code}", "-d", c.calls[i].second, "https://relay.example/api/" + c.calls[i].first};
            EXPECT_EQ(calls[i].kind, "relay");
            EXPECT_EQ(calls[i].arguments, expected);
        }
        ASSERT_EQ(named.has_value(), c.url.has_value());
        if (named) {
            EXPECT_EQ(named->url, *c.url);
            EXPECT_EQ(named->tunnel_token, "tun-token");
        }
        ASSERT_EQ(fs::exists(device), c.device_after.has_value());
        if (c.device_after) {
            // Compared byte for byte: a file that was not replaced keeps even its white space, as
            // in "  [1, 2]\n".
            EXPECT_EQ(read_file(device), *c.device_after);
            // A file left alone still has the mode write_file gave it, so the mode is checked just
            // when the content changed. Then it must be exactly owner read and write, also where
            // an older file was replaced.
            if (c.device_after != c.device_json) {  // written by this run
                EXPECT_EQ(fs::status(device).permissions() & fs::perms::all,
                          fs::perms::owner_read | fs::perms::owner_write);
            }
        }
    }
}

TEST(ObtainNamedTunnel, WithoutARelayServiceCallsNothing) {
    FakeTools fakes;
    // The identity is there so that the relay_base left unset by setup() is the sole reason for
    // making no call.
    write_file(fakes.data() / "device.json", R"({"id":"dev-1","secret":"s1"})");
    EXPECT_FALSE(obtain_named_tunnel(fakes.setup(std::make_shared<FakeSleeper>()), 8686).has_value());
    EXPECT_TRUE(fakes.calls().empty());
}

}  // namespace
}  // namespace dropvane

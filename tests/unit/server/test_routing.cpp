/*
 * Checks the two decisions on whether a request may control the program. is_local_control wants a
 * loopback peer, exactly one Host header with the literal address and port, and no trace of a
 * proxy. is_cross_site looks for signs in the browser's headers that another site sent the
 * request. Both tests build the header fields from a table and pass 8686 as the program's port.
 */
#include "server/routing.h"

#include <gtest/gtest.h>

namespace dropvane {
namespace {

// Fills the first four bytes and leaves v6 at its default, which has to mean IPv4.
platform::IpAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    platform::IpAddress address;
    address.bytes[0] = a;
    address.bytes[1] = b;
    address.bytes[2] = c;
    address.bytes[3] = d;
    return address;
}

TEST(IsLocalControl, AdmitsOnlyTheWindowsOwnRequests) {
    // This is ::1, so the other fifteen bytes must start out as zero.
    platform::IpAddress loopback6;
    loopback6.v6 = true;
    loopback6.bytes[15] = 1;
    struct Case {
        const char* what;
        std::optional<platform::IpAddress> peer;
        std::vector<std::pair<std::string, std::string>> headers;
        bool expected;
    };
    // Each refused case changes one thing in the window's request, so a failure points at the rule
    // that broke.
    const Case cases[] = {
        {"window", ipv4(127, 0, 0, 1), {{"Host", "127.0.0.1:8686"}}, true},
        {"other loopback address", ipv4(127, 5, 6, 7), {{"host", "127.0.0.1:8686"}}, true},
        {"IPv6 loopback", loopback6, {{"Host", "127.0.0.1:8686"}}, true},
        {"LAN peer", ipv4(192, 168, 1, 20), {{"Host", "127.0.0.1:8686"}}, false},
        {"unknown peer", std::nullopt, {{"Host", "127.0.0.1:8686"}}, false},
        {"localhost", ipv4(127, 0, 0, 1), {{"Host", "localhost:8686"}}, false},
        {"other port", ipv4(127, 0, 0, 1), {{"Host", "127.0.0.1:8687"}}, false},
        {"no port", ipv4(127, 0, 0, 1), {{"Host", "127.0.0.1"}}, false},
        {"blank added", ipv4(127, 0, 0, 1), {{"Host", "127.0.0.1: 8686"}}, false},
        {"no host", ipv4(127, 0, 0, 1), {}, false},
        {"two hosts", ipv4(127, 0, 0, 1), {{"Host", "127.0.0.1:8686"}, {"Host", "x"}}, false},
        {"two hosts, the same", ipv4(127, 0, 0, 1), {{"Host", "127.0.0.1:8686"}, {"Host", "127.0.0.1:8686"}}, false},
        {"forwarded", ipv4(127, 0, 0, 1), {{"Host", "127.0.0.1:8686"}, {"X-FORWARDED-FOR", "1.2.3.4"}}, false},
        {"cf-ray", ipv4(127, 0, 0, 1), {{"Host", "127.0.0.1:8686"}, {"Cf-Ray", "abc"}}, false},
        {"connecting ip", ipv4(127, 0, 0, 1), {{"cf-connecting-IP", "1.2.3.4"}, {"Host", "127.0.0.1:8686"}}, false},
    };
    for (const auto& c : cases) {
        http::fields headers;
        // insert keeps fields of the same name side by side, while set would replace the first and
        // turn the cases with two hosts into ordinary ones.
        for (const auto& [name, value] : c.headers) headers.insert(name, value);
        EXPECT_EQ(is_local_control(c.peer, headers, 8686), c.expected) << c.what;
    }
}

// Each Origin and Sec-Fetch-Site a request carries counts, wherever it stands.
TEST(Routing, CrossSiteRequests) {
    // "same-site" counts as foreign because browsers also send it for a page on another port of
    // the same host.
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> headers;
        bool expected;
    } cases[] = {
        {"none", {}, false},
        {"own origin", {{"Origin", "http://127.0.0.1:8686"}, {"Sec-Fetch-Site", "same-origin"}}, false},
        {"typed address", {{"Sec-Fetch-Site", "none"}}, false},
        {"other origin", {{"Origin", "http://evil.example"}}, true},
        {"other origin second", {{"Origin", "http://127.0.0.1:8686"}, {"origin", "http://evil.example"}}, true},
        {"cross-site second", {{"Sec-Fetch-Site", "same-origin"}, {"sec-fetch-site", "cross-site"}}, true},
        {"same-site", {{"Sec-Fetch-Site", "same-site"}}, true},
    };
    for (const auto& c : cases) {
        http::fields headers;
        for (const auto& [name, value] : c.headers) headers.insert(name, value);
        EXPECT_EQ(is_cross_site(headers, 8686), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace dropvane

/*
 * Feeds note_arrival pairs of a local address and a peer address, then reads s.reached, which maps
 * the text of each local address to the set of peer texts seen on it. A loopback peer, or one
 * equal to the local address, must leave no entry.
 */
#include "server/reached.h"

#include <gtest/gtest.h>

#include <string>

namespace dropvane {
namespace {

platform::IpAddress ip(const char* text) { return *platform::IpAddress::parse(text); }

TEST(Reached, CountsPhonesByTheAddressTheyArrivedOn) {
    AppState s;
    note_arrival(s, ip("192.168.1.20"), ip("192.168.1.31"));
    note_arrival(s, ip("192.168.1.20"), ip("192.168.1.31"));  // the same phone again
    note_arrival(s, ip("192.168.1.20"), ip("192.168.1.32"));
    note_arrival(s, ip("10.8.0.6"), ip("10.8.0.1"));
    note_arrival(s, ip("127.0.0.1"), ip("127.0.0.1"));        // the window
    note_arrival(s, ip("192.168.1.20"), ip("192.168.1.20"));  // the computer on its own address
    note_arrival(s, ip("192.168.1.20"), ip("127.0.0.5"));
    ASSERT_EQ(s.reached.size(), 2u);
    EXPECT_EQ(s.reached["192.168.1.20"], (std::set<std::string>{"192.168.1.31", "192.168.1.32"}));
    EXPECT_EQ(s.reached["10.8.0.6"], (std::set<std::string>{"10.8.0.1"}));
}

TEST(Reached, KeepsABoundedNumberOfPhones) {
    AppState s;
    for (int i = 0; i < 2000; ++i) {
        std::string peer = "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".9";
        note_arrival(s, ip("10.0.0.1"), ip(peer.c_str()));
    }
    EXPECT_EQ(s.reached["10.0.0.1"].size(), reached_peers_kept);
}

}  // namespace
}  // namespace dropvane

#include "server/clients.h"

#include <gtest/gtest.h>

namespace dropvane {
namespace {

// A reported address is also brought to its usual spelling, so 2001:DB8:0:0::1 and 2001:db8::1
// give one key.
TEST(Clients, OnlyTheConnectorOnThisComputerNamesTheClient) {
    auto address = [](const char* text) { return platform::IpAddress::parse(text); };
    struct Case {
        std::optional<platform::IpAddress> peer;
        std::optional<std::string_view> reported;
        std::string key;
    };
    const Case cases[] = {
        {address("127.0.0.1"), "203.0.113.9", "203.0.113.9"},
        {address("::1"), "2001:DB8:0:0::1", "2001:db8::1"},
        {address("127.0.0.1"), std::nullopt, "127.0.0.1"},
        // Not an address: the connector's own.
        {address("127.0.0.1"), "", "127.0.0.1"},
        {address("127.0.0.1"), " 203.0.113.9", "127.0.0.1"},
        {address("127.0.0.1"), "localhost", "127.0.0.1"},
        {address("127.0.0.1"), "203.0.113.9, 198.51.100.1", "127.0.0.1"},
        // Anyone else is known by the address they come from.
        {address("192.168.1.20"), "203.0.113.9", "192.168.1.20"},
        {address("127.0.0.2"), "203.0.113.9", "127.0.0.2"},
        {std::nullopt, "203.0.113.9", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(client_key(c.peer, c.reported), c.key) << (c.peer ? c.peer->to_string() : "none") << " "
                                                         << c.reported.value_or("(none)");
    }
}

}  // namespace
}  // namespace dropvane

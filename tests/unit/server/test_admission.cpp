#include "server/admission.h"

#include <gtest/gtest.h>

#include <vector>

namespace dropvane {
namespace {

// A connection as the table sees it: our end of a socket pair, and the peer's end, which
// reads the end of the stream once the table has shut ours down.
struct Connection {
    platform::Socket ours, theirs;
    bool was_closed() {
        char byte;
        std::error_code ec;
        return theirs.read_some(&byte, 1, std::chrono::milliseconds(0), ec) == 0 && !ec;
    }
};

Connection connect() {
    auto [ours, theirs] = platform::socket_pair().value();
    return {std::move(ours), std::move(theirs)};
}

std::optional<platform::IpAddress> address(const char* text) { return platform::IpAddress::parse(text); }

TEST(ConnectionTable, APeerPastItsCapMakesRoomFromItsOwnIdleConnections) {
    auto table = std::make_shared<ConnectionTable>(ConnectionCaps{.total = 10, .per_peer = 2});
    std::vector<Connection> connections(4);
    for (auto& c : connections) c = connect();
    auto first = table->admit(address("192.168.1.5"), connections[0].ours);
    auto second = table->admit(address("192.168.1.5"), connections[1].ours);
    auto other = table->admit(address("192.168.1.6"), connections[2].ours);
    ASSERT_TRUE(first && second && other);
    other->set_idle(true);  // another peer's idle connection is not this peer's room

    EXPECT_FALSE(table->admit(address("192.168.1.5"), connections[3].ours));
    second->set_idle(true);
    first->set_idle(true);  // idle since later
    auto third = table->admit(address("192.168.1.5"), connections[3].ours);
    ASSERT_TRUE(third);
    EXPECT_TRUE(connections[1].was_closed());
    EXPECT_FALSE(connections[0].was_closed());
    EXPECT_FALSE(connections[2].was_closed());
    EXPECT_EQ(table->size(), 3u);
    second.reset();  // its thread leaves after the table let it go: nothing changes
    EXPECT_EQ(table->size(), 3u);
}

TEST(ConnectionTable, TheComputerItselfHasNoPeerCapButCountsInTheTotal) {
    auto table = std::make_shared<ConnectionTable>(ConnectionCaps{.total = 4, .per_peer = 1});
    std::vector<Connection> connections(6);
    for (auto& c : connections) c = connect();
    auto handle = [&](int i) -> platform::Socket& { return connections[i].ours; };
    std::vector<ConnectionTable::Slot> slots;
    for (int i = 0; i < 3; ++i) {
        auto slot = table->admit(address(i == 2 ? "::1" : "127.0.0.1"), handle(i));
        ASSERT_TRUE(slot) << i;
        slots.push_back(std::move(*slot));
    }
    auto phone = table->admit(address("127.0.0.2"), handle(3));
    ASSERT_TRUE(phone);
    // Full, and nobody idle: refused.
    EXPECT_FALSE(table->admit(address("127.0.0.1"), handle(4)));
    // Full: the connection idle the longest goes, whoever holds it.
    phone->set_idle(true);
    slots[0].set_idle(true);
    auto fourth = table->admit(address("127.0.0.1"), handle(4));
    EXPECT_TRUE(fourth);
    EXPECT_TRUE(connections[3].was_closed());
    EXPECT_FALSE(connections[0].was_closed());
    // Busy again, a connection is no longer a candidate.
    slots[0].set_idle(false);
    EXPECT_FALSE(table->admit(address("127.0.0.1"), handle(5)));
    slots.clear();
    EXPECT_EQ(table->size(), 1u);
}

TEST(ConnectionTable, OtherLoopbackAddressesArePeersLikeAnyOther) {
    auto table = std::make_shared<ConnectionTable>(ConnectionCaps{.total = 10, .per_peer = 1});
    std::vector<Connection> connections(3);
    for (auto& c : connections) c = connect();
    auto first = table->admit(address("127.0.0.2"), connections[0].ours);
    ASSERT_TRUE(first);
    EXPECT_FALSE(table->admit(address("127.0.0.2"), connections[1].ours));
    EXPECT_TRUE(table->admit(address("127.0.0.3"), connections[2].ours));
}

TEST(TransferSlots, CappedByClientAndInTotal) {
    auto state = std::make_shared<Locked<AppState>>();
    state->with_lock([](AppState& s) { s.caps.transfers = 3, s.caps.transfers_per_client = 2; });
    auto a1 = begin_transfer(state, "a"), a2 = begin_transfer(state, "a");
    ASSERT_TRUE(a1 && a2);
    EXPECT_FALSE(begin_transfer(state, "a"));
    auto b1 = begin_transfer(state, "b");
    ASSERT_TRUE(b1);
    EXPECT_FALSE(begin_transfer(state, "c"));
    a1.reset();
    EXPECT_TRUE(begin_transfer(state, "c"));  // and given back at once
    EXPECT_TRUE(begin_transfer(state, "a"));
    a2.reset();
    b1.reset();
    EXPECT_EQ(state->with_lock([](AppState& s) { return s.transfers.size(); }), 0u);
    auto again1 = begin_transfer(state, "a"), again2 = begin_transfer(state, "a");  // each client's share back too
    EXPECT_TRUE(again1 && again2);
}

}  // namespace
}  // namespace dropvane

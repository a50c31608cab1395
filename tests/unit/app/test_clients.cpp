/*
 * Tests the capped table of clients seen lately: touch() drops those that are too old and adds a
 * key only if there is room, while prune() only drops. Times are handed in, so ages are exact.
 */
#include "app/clients.h"

#include <gtest/gtest.h>

namespace dropvane {
namespace {

using namespace std::chrono_literals;

TEST(ClientTable, CappedAndPrunedOnEveryTouch) {
    const auto now = MonotonicClock::time_point{} + 1h;
    ClientTable clients;
    clients.touch("old", now - 11s, 3);
    // Touched in reverse order, the keys still come back sorted.
    for (const char* key : {"d", "c", "b", "a"}) clients.touch(key, now, 3);
    EXPECT_EQ(clients.keys(), (std::vector<std::string>{"b", "c", "d"}));  // "old" made room, "a" found none
    // One already known is still seen.
    clients.touch("b", now + 5s, 3);
    EXPECT_EQ(clients.seen_at("b"), now + 5s);
    EXPECT_EQ(clients.size(), 3u);
}

TEST(ClientTable, ClientsSeenWithinTenWholeSecondsStay) {
    const auto now = MonotonicClock::time_point{} + 1h;
    struct Case {
        const char* key;
        MonotonicClock::duration seen_ago;
        bool stays;
    };
    // Ages count in whole seconds and must be below ten: 9.9 s counts as 9 and stays, 10 s goes.
    const Case cases[] = {
        {"in the future: the clock went back", -30s, true},
        {"just now", 0s, true},
        {"9.9 s ago", 9900ms, true},
        {"10 s ago", 10s, false},
        {"a minute ago", 60s, false},
    };
    ClientTable clients;
    // Touched newest first, so that no touch ages another.
    for (const Case& c : cases) clients.touch(c.key, now - c.seen_ago, 16);
    clients.prune(now);
    for (const Case& c : cases) EXPECT_EQ(clients.contains(c.key), c.stays) << c.key;
}

}  // namespace
}  // namespace dropvane

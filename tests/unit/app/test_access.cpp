/*
 * Tests the table that decides which phones may use the link. A phone's path runs through ask(),
 * which leaves a request waiting, then allow() or refuse(), which settle it by its id, and then
 * admits(), which answers for one identity from one place. saved_text() and load() carry what is
 * kept over to another table. Every moment is handed in by the test, so holds and timeouts are
 * checked to the second without waiting.
 */
#include "app/access.h"

#include <gtest/gtest.h>

namespace dropvane {
namespace {

using namespace std::chrono_literals;

// Identities here are 32 characters long; a test further down cuts one to 31 to get a malformed
// one.
const std::string phone_a(32, 'A');
const std::string phone_b(32, 'B');
const Device android{Device::Kind::android, "Pixel 8"};
// An hour past the clock's epoch, so it differs from a default-constructed time point. Later
// moments are written as offsets from it.
const auto start = MonotonicClock::time_point{} + 1h;

// A default table does not ask, and then admits() lets everyone in, so both places are switched on
// here. Caps a caller leaves out keep their defaults.
AccessTable asking_table(AccessCaps caps = {}) {
    AccessTable table(caps);
    table.ask_same_network = true;
    table.ask_anywhere = true;
    return table;
}

// A failed EXPECT does not stop the helper, so an empty list yields 0 instead of reaching front(),
// which would be undefined.
std::uint64_t only_request(const AccessTable& table) {
    EXPECT_EQ(table.requests().size(), 1u);
    return table.requests().empty() ? 0 : table.requests().front().id;
}

TEST(Access, WithoutAskingEveryPhoneGetsInAndEachPlaceHasItsOwnChoice) {
    AccessTable table;
    EXPECT_TRUE(table.admits("", "10.0.0.2", 0));
    table.ask_anywhere = true;
    // Asking is now on for the anywhere link only, so the same-network address still gets in
    // without an identity.
    EXPECT_TRUE(table.admits("", "10.0.0.2", 0));
    EXPECT_FALSE(table.admits(phone_a, std::string(anywhere_place), 0));
    // Being let in without asking leaves no phone in the table.
    EXPECT_TRUE(table.phones().empty());
}

TEST(Access, APhoneAsksOnceAndIsLetInFromWhereItWasAllowed) {
    AccessTable table = asking_table();
    EXPECT_FALSE(table.admits(phone_a, "10.0.0.2", 0));
    // The second argument is the place a permission will be tied to, the third the client's
    // address. On the same network both are the same text; through the anywhere link they differ.
    Standing first = table.ask(phone_a, "10.0.0.2", "10.0.0.2", android, start);
    ASSERT_EQ(first.kind, Standing::Kind::waiting);
    EXPECT_TRUE(first.asked_now);
    EXPECT_EQ(first.code.size(), 4u);
    Standing again = table.ask(phone_a, "10.0.0.2", "10.0.0.2", android, start + 2s);
    // The repeated ask finds the request already waiting: the code stays the same, and asked_now
    // is true for the first call alone.
    EXPECT_EQ(again.code, first.code);
    EXPECT_FALSE(again.asked_now);

    // An id that no request has is turned down and must leave the waiting request alone, since the
    // next line still allows it.
    EXPECT_FALSE(table.allow(only_request(table) + 1, false, 5));
    EXPECT_TRUE(table.allow(only_request(table), false, 5));
    EXPECT_TRUE(table.requests().empty());
    EXPECT_TRUE(table.admits(phone_a, "10.0.0.2", 7));
    // Admission also records the use: allow() stored 5, and the admits() call above moved it to 7.
    EXPECT_EQ(table.phones().front().last_use_ms, 7);
    EXPECT_EQ(table.phones().front().device, android);
    // Another phone, the identity from another address or through the anywhere link, and a
    // malformed identity that happens to match a prefix: none of them gets in.
    EXPECT_FALSE(table.admits(phone_b, "10.0.0.2", 0));
    EXPECT_FALSE(table.admits(phone_a, "10.0.0.3", 0));
    EXPECT_FALSE(table.admits(phone_a, std::string(anywhere_place), 0));
    EXPECT_FALSE(table.admits(phone_a.substr(1), "10.0.0.2", 0));

    // Allowed again from the new address, the phone is let in from there alone.
    table.ask(phone_a, "10.0.0.3", "10.0.0.3", android, start + 3s);
    EXPECT_TRUE(table.allow(only_request(table), false, 9));
    // There is one entry for each identity, so allowing the phone at a new place replaces the old
    // place instead of adding a second phone.
    EXPECT_EQ(table.phones().size(), 1u);
    EXPECT_TRUE(table.admits(phone_a, "10.0.0.3", 10));
    EXPECT_FALSE(table.admits(phone_a, "10.0.0.2", 10));

    EXPECT_TRUE(table.forget(table.phones().front().id));
    EXPECT_FALSE(table.admits(phone_a, "10.0.0.3", 11));
    // Once forgotten, the phone starts from the beginning, and its ask counts as a new request.
    EXPECT_TRUE(table.ask(phone_a, "10.0.0.3", "10.0.0.3", android, start + 4s).asked_now);
}

TEST(Access, ARefusedPhoneAndItsAddressAreHeldOffForAWhile) {
    AccessTable table = asking_table();
    table.ask(phone_a, "10.0.0.2", "10.0.0.2", android, start);
    EXPECT_TRUE(table.refuse(only_request(table), start));
    EXPECT_FALSE(table.admits(phone_a, "10.0.0.2", 0));
    // Held off by its identity from anywhere, and by its address with a fresh identity.
    EXPECT_EQ(table.ask(phone_a, "10.0.0.9", "10.0.0.9", android, start + 1s).kind, Standing::Kind::refused);
    EXPECT_EQ(table.ask(phone_b, "10.0.0.2", "10.0.0.2", android, start + 1s).kind, Standing::Kind::refused);
    // The hold runs from the refusal up to, but not including, start + refusal_hold: a second
    // earlier is still refused, the exact end is not. The asks made in between do not lengthen it.
    EXPECT_EQ(table.ask(phone_a, "10.0.0.2", "10.0.0.2", android, start + refusal_hold - 1s).kind,
              Standing::Kind::refused);
    EXPECT_TRUE(table.requests().empty());
    EXPECT_EQ(table.ask(phone_a, "10.0.0.2", "10.0.0.2", android, start + refusal_hold).kind,
              Standing::Kind::waiting);
}

TEST(Access, RequestsAreBoundedByAddressAndInAllAndLapseWhenNotRenewed) {
    AccessTable table = asking_table({.waiting = 3, .waiting_per_client = 2});
    // 31 fixed characters and one letter make distinct identities of the full 32 characters.
    auto identity = [](int n) { return std::string(31, 'C') + static_cast<char>('a' + n); };
    EXPECT_EQ(table.ask(identity(0), "10.0.0.2", "10.0.0.2", android, start).kind, Standing::Kind::waiting);
    EXPECT_EQ(table.ask(identity(1), "10.0.0.2", "10.0.0.2", android, start).kind, Standing::Kind::waiting);
    EXPECT_EQ(table.ask(identity(2), "10.0.0.2", "10.0.0.2", android, start).kind, Standing::Kind::busy);
    EXPECT_EQ(table.ask(identity(3), "10.0.0.3", "10.0.0.3", android, start).kind, Standing::Kind::waiting);
    EXPECT_EQ(table.ask(identity(4), "10.0.0.4", "10.0.0.4", android, start).kind, Standing::Kind::busy);
    EXPECT_EQ(table.requests().size(), 3u);

    // The first keeps asking; the others gave up and make room.
    table.ask(identity(0), "10.0.0.2", "10.0.0.2", android, start + access_request_timeout);
    EXPECT_EQ(table.ask(identity(4), "10.0.0.4", "10.0.0.4", android, start + access_request_timeout + 1s).kind,
              Standing::Kind::waiting);
    // Identities 1 and 3 last asked at start and have lapsed. Identity 0 renewed one second ago
    // and identity 4 has just come in, which makes two.
    EXPECT_EQ(table.requests().size(), 2u);
}

TEST(Access, WhatIsKeptSurvivesAReloadButAPhoneAllowedOnceDoesNot) {
    AccessTable table = asking_table({.allowed = 2});
    table.choose_mode(LinkMode::receive);
    EXPECT_TRUE(table.take_unsaved());
    // take_unsaved() clears the mark as it reports it, so a second call finds nothing to save.
    EXPECT_FALSE(table.take_unsaved());
    // A choice of "no" and no choice at all are different values, and both must come back from the
    // saved text as they were.
    table.choose_asking(false, std::nullopt);
    table.ask(phone_a, "10.0.0.2", "10.0.0.2", android, start);
    table.allow(only_request(table), false, 100);
    table.ask(phone_b, std::string(anywhere_place), "203.0.113.5", Device{Device::Kind::iphone, ""}, start);
    // The second argument true allows the phone for this run only: it counts in this table but is
    // left out of the saved text.
    table.allow(only_request(table), true, 200);
    EXPECT_TRUE(table.unsaved());

    AccessTable reloaded;
    reloaded.load(table.saved_text());
    EXPECT_EQ(reloaded.mode, LinkMode::receive);
    EXPECT_EQ(reloaded.chosen_same_network, false);
    EXPECT_EQ(reloaded.chosen_anywhere, std::nullopt);
    ASSERT_EQ(reloaded.phones().size(), 1u);
    EXPECT_EQ(reloaded.phones().front().identity, phone_a);
    EXPECT_EQ(reloaded.phones().front().device, android);
    EXPECT_EQ(reloaded.phones().front().last_use_ms, 100);
    // With asking on, an unknown phone would be turned away, so the next line shows that the
    // permission itself was restored.
    reloaded.ask_same_network = true;
    EXPECT_TRUE(reloaded.admits(phone_a, "10.0.0.2", 0));

    // Past the cap the phone unused longest is forgotten.
    const std::string phone_c(32, 'D');
    table.ask(phone_c, "10.0.0.4", "10.0.0.4", android, start);
    // The cap is two, with last uses 100 for phone_a and 200 for phone_b. Adding phone_c at 300
    // drops phone_a, so a phone allowed for one run takes up a place too.
    table.allow(only_request(table), false, 300);
    ASSERT_EQ(table.phones().size(), 2u);
    EXPECT_EQ(table.phones()[0].identity, phone_b);
    EXPECT_EQ(table.phones()[1].identity, phone_c);

    // Wrong shapes, wrong types and an identity that is too short must each leave the table
    // without phones and in share mode.
    for (std::string_view broken : {"", "[]", "{\"phones\":[{\"identity\":5}]}", "{\"phones\":[1,{\"last\":\"x\"}]}",
                                    "{\"mode\":3,\"phones\":{}}", "{\"phones\":[{\"identity\":\"short\","
                                                                  "\"device\":\"android\",\"detail\":\"\","
                                                                  "\"place\":\"\",\"last\":0}]}"}) {
        AccessTable from_broken;
        from_broken.load(broken);
        EXPECT_TRUE(from_broken.phones().empty()) << broken;
        EXPECT_EQ(from_broken.mode, LinkMode::share) << broken;
    }
}

}  // namespace
}  // namespace dropvane

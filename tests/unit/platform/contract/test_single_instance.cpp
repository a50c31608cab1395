#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "tests/unit/eventually.h"
#include "tests/unit/temp_dir.h"

namespace dropvane::platform {
namespace {

using Claim = SingleInstance::Claim;

// A later start, here a second claim in the same process, finds the first, asks it to show its
// window and is told so; once the first has gone, the place is free again, whatever it left.
TEST(SingleInstance, LaterStartsAskTheFirstUntilItGoes) {
    TempDir data;
    std::atomic<int> shown = 0;
    std::optional<SingleInstance> first;
    first.emplace(data.path(), true);
    ASSERT_EQ(first->claim(), Claim::first);
    first->serve_show_requests([&shown] { ++shown; });

    for (int later = 1; later <= 3; ++later) {
        SingleInstance second(data.path(), true);
        EXPECT_EQ(second.claim(), Claim::other_running);
        EXPECT_TRUE(eventually([&] { return shown == later; })) << shown;
    }
    // A start with the session finds it and asks nothing; a show asked after it is the next.
    {
        SingleInstance by_session(data.path(), false);
        EXPECT_EQ(by_session.claim(), Claim::other_running);
    }
    SingleInstance fourth(data.path(), true);
    EXPECT_TRUE(eventually([&] { return shown == 4; })) << shown;
    EXPECT_EQ(shown, 4);

    first.reset();
    SingleInstance next(data.path(), true);
    EXPECT_EQ(next.claim(), Claim::first);
}

TEST(SingleInstance, EachDataFolderHasItsOwn) {
    TempDir one, two;
    SingleInstance first(one.path(), true);
    SingleInstance other(two.path(), true);
    EXPECT_EQ(first.claim(), Claim::first);
    EXPECT_EQ(other.claim(), Claim::first);
}

// A start that comes before the first serves its requests is not lost.
TEST(SingleInstance, ARequestBeforeServingIsTakenWhenServingBegins) {
    TempDir data;
    SingleInstance first(data.path(), true);
    ASSERT_EQ(first.claim(), Claim::first);
    std::atomic<int> shown = 0;
    std::optional<std::thread> later;
    later.emplace([&] { SingleInstance second(data.path(), true); EXPECT_EQ(second.claim(), Claim::other_running); });
    first.serve_show_requests([&shown] { ++shown; });
    later->join();
    EXPECT_TRUE(eventually([&] { return shown == 1; })) << shown;
}

}  // namespace
}  // namespace dropvane::platform

// POSIX only: sets folders' times, which the Windows C++ library cannot do.
#include "folders/plan_cache.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/unit/temp_dir.h"

namespace dropvane {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// A folder whose entries last changed long ago, so that a kept plan of it may serve.
fs::path settled_folder(TempTree& tree, const std::string& name) {
    tree.file(name + "/a.txt", "alpha");
    tree.file(name + "/sub/b.txt", "beta");
    for (const fs::path& folder : {tree / name, tree / name / "sub"})
        fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(1));
    return tree / name;
}

// A WorkStop whose first question blocks until `release`, telling `asked` that it came: a
// planner is then inside its planning, a waiter inside its wait.
struct Hold {
    std::promise<void> asked;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool first = true;

    WorkStop stop() {
        return {{}, [this] {
                    if (std::exchange(first, false)) {
                        asked.set_value();
                        released.wait();
                    }
                    return false;
                }};
    }
};

TEST(PlanCache, KeepsAPlanWhileItsFoldersHoldTheSameEntries) {
    TempTree tree;
    fs::path top = settled_folder(tree, "top");
    PlanCache cache;
    PlanCache::Plan first = cache.plan(top, "top", "phone", {}).value();
    ASSERT_TRUE(first);
    EXPECT_EQ(cache.plan(top, "top", "other phone", {}).value(), first);
    EXPECT_NE(cache.plan(top, "another name", "phone", {}).value(), first);

    cache.forget(first);
    PlanCache::Plan second = cache.plan(top, "top", "phone", {}).value();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->etag, first->etag);

    tree.file("top/sub/c.txt", "gamma");  // a folder below the top changed
    PlanCache::Plan grown = cache.plan(top, "top", "phone", {}).value();
    EXPECT_NE(grown->etag, second->etag);
    EXPECT_EQ(grown->entries.size(), second->entries.size() + 1);

    PlanCache brief({.plan_kept = std::chrono::milliseconds(-1)});
    PlanCache::Plan once = brief.plan(top, "top", "phone", {}).value();
    EXPECT_NE(brief.plan(top, "top", "phone", {}).value(), once);
}

TEST(PlanCache, AFolderBeyondTheBudgetIsKeptAsUnsized) {
    TempTree tree;
    fs::path top = settled_folder(tree, "top");
    PlanCache cache({}, {2, std::chrono::seconds(10)});
    EXPECT_EQ(cache.plan(top, "top", "phone", {}), PlanCache::Plan());
}

TEST(PlanCache, ARequestWaitsForThePlanUnderWayAndAPhoneForItsTurn) {
    TempTree tree;
    fs::path top = settled_folder(tree, "top"), other = settled_folder(tree, "other");
    PlanCache cache({.planning = 2, .planning_per_client = 1});

    Hold planner;
    auto planned = std::async(std::launch::async, [&] { return cache.plan(top, "top", "a", planner.stop()); });
    planner.asked.get_future().wait();  // "a" is planning "top"

    // "b" wants the same plan: it waits for it and never plans.
    Hold same;
    auto shared = std::async(std::launch::async, [&] { return cache.plan(top, "top", "b", same.stop()); });
    same.asked.get_future().wait();
    same.release.set_value();

    // "a" wants another folder: its one turn is taken, so it waits too...
    Hold second_of_a;
    auto later = std::async(std::launch::async, [&] { return cache.plan(other, "other", "a", second_of_a.stop()); });
    second_of_a.asked.get_future().wait();
    second_of_a.release.set_value();
    // ...while "c" plans it at once, with the second turn of all.
    PlanCache::Plan by_c = cache.plan(other, "other", "c", {}).value();
    ASSERT_TRUE(by_c);

    planner.release.set_value();
    PlanCache::Plan made = planned.get().value();
    EXPECT_EQ(shared.get().value(), made);
    EXPECT_EQ(later.get().value(), by_c);
}

TEST(PlanCache, PlanningStopsWhenItsPhoneHasGoneAndKeepsNothing) {
    TempTree tree;
    fs::path top = settled_folder(tree, "top");
    PlanCache cache;
    EXPECT_FALSE(cache.plan(top, "top", "phone", {{}, [] { return true; }}));
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(cache.plan(top, "top", "phone", {stopped.get_token(), {}}));
    EXPECT_TRUE(cache.plan(top, "top", "phone", {}).value());
}

}  // namespace
}  // namespace dropvane

/*
 * Checks how MainThreadLoop carries events to the main thread: in posting order, one at a time,
 * and not at all once it has ended. The tests post from the main thread and from workers, turn the
 * main loop with iterate_until or iterate_for, and then compare what the handler recorded. The
 * handlers write to plain variables without a lock, which works because they run on the thread
 * that iterates.
 */
#include "gui/gtk/event_loop.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "gtk_testing.h"

namespace dropvane::gui {
namespace {

using namespace std::chrono_literals;

std::string text_of(const UserEvent& event) { return std::get<Script>(event).text; }

TEST(MainThreadLoop, EventsFromAnyThreadAreHandledOnTheMainThreadInPostingOrder) {
    constexpr int threads = 4, per_thread = 300;
    std::vector<std::pair<std::thread::id, std::string>> handled;
    auto loop = MainThreadLoop::create(
        [&](UserEvent& event) { handled.emplace_back(std::this_thread::get_id(), text_of(event)); });

    std::vector<std::thread> posters;
    std::atomic<int> failed_posts{0};
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                // The text is "thread:index", such as "2:17", so the order can be checked for each
                // poster separately.
                if (!loop->post_event(Script{std::to_string(t) + ":" + std::to_string(i)})) ++failed_posts;
            }
        });
    }
    ASSERT_TRUE(iterate_until([&] { return handled.size() == threads * per_thread; }, 20s));
    for (auto& poster : posters) poster.join();

    EXPECT_EQ(failed_posts, 0);
    std::map<int, int> next_of_thread;
    for (const auto& [thread, text] : handled) {
        EXPECT_EQ(thread, std::this_thread::get_id());
        int t = std::stoi(text.substr(0, text.find(':'))), i = std::stoi(text.substr(text.find(':') + 1));
        // Threads may interleave freely, but the numbers of one thread must count up from 0
        // without a gap. A thread not yet in the map starts at 0.
        EXPECT_EQ(i, next_of_thread[t]++) << text;
    }
}

TEST(MainThreadLoop, EndedLoopRefusesEventsAndDropsQueuedOnes) {
    int handled = 0;
    auto loop = MainThreadLoop::create([&](UserEvent&) { ++handled; });
    EXPECT_TRUE(loop->post_event(Script{"queued"}));
    loop->end();
    EXPECT_FALSE(loop->post_event(Script{"late"}));
    std::thread([&] { EXPECT_FALSE(loop->post_event(Pick{"files"})); }).join();

    SharedEventLoop shared;
    EXPECT_FALSE(shared.post_event(Script{"no loop yet"}));
    // The handle refuses events without a loop, and with an ended loop it passes on that loop's
    // refusal.
    shared.set(loop);
    EXPECT_FALSE(shared.post_event(Script{"through the shared handle"}));

    // Gives the event queued before end() time to show up if it had been kept.
    iterate_for(100ms);
    EXPECT_EQ(handled, 0);
}

// A modal dialog runs a nested main loop inside the handler; what is posted meanwhile
// waits until the handler has returned.
TEST(MainThreadLoop, EventsWaitWhileOneIsBeingHandled) {
    std::vector<std::string> log;
    // Declared before it is created, so that the handler can capture it by reference and post to
    // its own loop.
    std::shared_ptr<MainThreadLoop> loop;
    loop = MainThreadLoop::create([&](UserEvent& event) {
        std::string text = text_of(event);
        log.push_back("start " + text);
        if (text == "dialog") {
            // Joined at once, so this event is in the queue before the handler posts its own; that
            // fixes the expected order.
            std::thread([&] { loop->post_event(Script{"from another thread"}); }).join();
            loop->post_event(Script{"from the handler"});
            // Plays the dialog's nested loop: for 150 ms both queued events have the chance to run
            // too early.
            iterate_for(150ms);
        }
        log.push_back("end " + text);
    });
    loop->post_event(Script{"dialog"});
    // Three events with a start and an end line each make six entries.
    ASSERT_TRUE(iterate_until([&] { return log.size() == 6; }, 5s));
    EXPECT_EQ(log, (std::vector<std::string>{"start dialog", "end dialog", "start from another thread",
                                             "end from another thread", "start from the handler",
                                             "end from the handler"}));
}

}  // namespace
}  // namespace dropvane::gui

#include "util/stop_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace dropvane {
namespace {

using namespace std::chrono_literals;

TEST(StopWait, ASleepEndsAtItsTimeOrAtTheStopRequest) {
    std::stop_source never;
    EXPECT_FALSE(sleep_unless_stopped(1ms, never.get_token()));
    EXPECT_FALSE(sleep_unless_stopped(120ms, {}));

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_TRUE(sleep_unless_stopped(1h, stopped.get_token()));

    // Requested while it sleeps: an hour's sleep that returned at all was cut short.
    std::stop_source later;
    std::jthread requester([&later] {
        std::this_thread::sleep_for(100ms);
        later.request_stop();
    });
    EXPECT_TRUE(sleep_unless_stopped(1h, later.get_token()));
}

TEST(StopWait, OnStopCallsOnceWhenStoppedAndNeverOtherwise) {
    std::atomic<int> calls = 0;
    {
        OnStop unused(std::stop_source().get_token(), [&calls] { ++calls; });
    }
    {
        OnStop without_source(std::stop_token(), [&calls] { ++calls; });
    }
    EXPECT_EQ(calls, 0);

    std::stop_source stop;
    {
        OnStop counting(stop.get_token(), [&calls] { ++calls; });
        stop.request_stop();
        // Stays until the call has come; a call that never came fails the test by its time-out.
        while (calls == 0) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(3 * stop_poll);
    }
    EXPECT_EQ(calls, 1);

    // Already requested when it starts: called all the same.
    std::atomic<bool> called = false;
    {
        OnStop late(stop.get_token(), [&called] { called = true; });
        while (!called) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(called);
}

}  // namespace
}  // namespace dropvane

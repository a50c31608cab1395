#include "app/inbox.h"

#include <gtest/gtest.h>

namespace dropvane {
namespace {

using namespace std::chrono_literals;

// A run of samples, one a second: how many bytes had arrived in all at each.
struct MeterCase {
    const char* name;
    std::vector<std::uint64_t> arrived;  // at 0 s, 1 s, 2 s, ...
    double rate;                         // bytes per second at the last sample
    std::optional<std::uint64_t> left;   // seconds until 100 MB, from the last sample
};

constexpr std::uint64_t MB = 1'000'000;

TEST(RateMeter, SpeedAndTimeLeft) {
    const MeterCase cases[] = {
        {"steady", {0, 2 * MB, 4 * MB, 6 * MB, 8 * MB, 10 * MB, 12 * MB, 14 * MB}, 2.0 * MB, 43},
        {"stalled", {0, 2 * MB, 4 * MB, 6 * MB, 6 * MB, 6 * MB, 6 * MB, 6 * MB, 6 * MB, 6 * MB}, 0, std::nullopt},
        // After a stall the speed comes back within a second, and reaches the new pace as
        // the window leaves the stall behind.
        {"resumed after a second",
         {0, 2 * MB, 4 * MB, 4 * MB, 4 * MB, 4 * MB, 4 * MB, 4 * MB, 4 * MB, 4 * MB, 5 * MB},
         0.2 * MB,
         475},
        {"resumed after five seconds",
         {0, 2 * MB, 4 * MB, 4 * MB, 4 * MB, 4 * MB, 4 * MB, 4 * MB, 4 * MB, 4 * MB, 5 * MB, 6 * MB, 7 * MB, 8 * MB,
          9 * MB},
         1.0 * MB,
         91},
        {"one sample", {5 * MB}, 0, std::nullopt},
        {"just begun", {0, 3 * MB}, 3.0 * MB, 33},
    };
    for (const MeterCase& c : cases) {
        RateMeter meter;
        auto start = MonotonicClock::now();
        for (std::size_t i = 0; i < c.arrived.size(); ++i) meter.sample(start + i * 1s, c.arrived[i]);
        auto last = start + (c.arrived.size() - 1) * 1s;
        double rate = meter.rate(last);
        EXPECT_NEAR(rate, c.rate, 1.0) << c.name;
        EXPECT_EQ(seconds_left(100 * MB - c.arrived.back(), rate), c.left) << c.name;
    }
}

TEST(RateMeter, BurstsAreSmoothed) {
    // 6 MB every third second, 2 MB/s on average: never shown as a stall, nor as the burst.
    RateMeter meter;
    auto start = MonotonicClock::now();
    for (int t = 0; t <= 30; ++t) {
        meter.sample(start + t * 1s, 6 * MB * static_cast<std::uint64_t>(t / 3));
        if (t < 6) continue;
        double rate = meter.rate(start + t * 1s);
        EXPECT_GE(rate, 1.0 * MB) << t;
        EXPECT_LE(rate, 2.5 * MB) << t;
    }
}

TEST(RateMeter, SamplesCloserThanAPollStillGiveTheRate) {
    RateMeter meter;
    auto start = MonotonicClock::now();
    for (int i = 0; i <= 1000; ++i) meter.sample(start + i * 10ms, static_cast<std::uint64_t>(i) * 10'000);
    EXPECT_NEAR(meter.rate(start + 10s), 1.0 * MB, 1.0);
}

TEST(SecondsLeft, EdgeCases) {
    EXPECT_EQ(seconds_left(0, 0), 0u);  // done: nothing left, whatever the speed
    EXPECT_EQ(seconds_left(10, 0), std::nullopt);
    EXPECT_EQ(seconds_left(10, 0.5), std::nullopt);  // under a byte a second: no figure worth showing
    EXPECT_EQ(seconds_left(10, 3), 4u);              // rounded up: never "0 s" before the end
}

TEST(Inbox, KeepsTheNewestArrivalsUpToItsBound) {
    Inbox inbox;
    for (std::size_t i = 0; i < max_received + 5; ++i) {
        Received entry;
        entry.name = "f" + std::to_string(i);
        EXPECT_EQ(add_received(inbox, entry), i + 1);
    }
    EXPECT_EQ(inbox.received.size(), max_received);
    EXPECT_EQ(find_received(inbox, 5), nullptr);  // forgotten
    ASSERT_NE(find_received(inbox, 6), nullptr);
    EXPECT_EQ(find_received(inbox, 6)->name, "f5");
    EXPECT_EQ(find_received(inbox, max_received + 5)->name, "f" + std::to_string(max_received + 4));
    EXPECT_EQ(find_received(inbox, max_received + 6), nullptr);
    EXPECT_EQ(find_received(inbox, 0), nullptr);
}

TEST(Inbox, RemembersTheDeviceOfEachClientWithinItsCap) {
    Inbox inbox;
    note_device(inbox, "10.0.0.2", "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X)", 2);
    note_device(inbox, "10.0.0.3", "Mozilla/5.0 (Linux; Android 14; Pixel 8)", 2);
    EXPECT_EQ(device_of(inbox, "10.0.0.2").kind, Device::Kind::iphone);
    EXPECT_EQ(device_of(inbox, "10.0.0.3").detail, "Pixel 8");
    EXPECT_EQ(device_of(inbox, "10.0.0.9").kind, Device::Kind::unknown);
    note_device(inbox, "10.0.0.4", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", 2);  // past the cap: starts over
    EXPECT_LE(inbox.devices.size(), 2u);
    EXPECT_EQ(device_of(inbox, "10.0.0.4").kind, Device::Kind::windows);
}

}  // namespace
}  // namespace dropvane

/*
 * Arrivals are fed to a NoticeBatcher, which joins those of one client into a single notice and
 * gives it out once it is due. Time is passed in as an argument to add and take_due, so the tests
 * step through seconds or hours without sleeping. A notice falls due when its client has been
 * quiet for notice_quiet, or at notice_longest after it began if files keep coming. Taking a
 * notice removes it from the batcher.
 */
#include "app/notices.h"

#include <gtest/gtest.h>

namespace dropvane {
namespace {

using namespace std::chrono_literals;

Received arrival(std::string client, Device::Kind kind, std::string name, std::uint64_t size) {
    Received entry;
    entry.client = std::move(client);
    entry.device = Device{kind, {}};
    // Must come before the next line, which moves name away. The empty detail above keeps a model
    // name out of the device's label.
    entry.path = "/recv/" + name;
    entry.name = std::move(name);
    entry.size = size;
    return entry;
}

TEST(FormatSize, AsThePageWritesIt) {
    struct Case {
        std::uint64_t bytes;
        const char* en;
        const char* vi;
    };
    // Scaled values carry one decimal at 1.5 and none at 10. The unit is chosen before rounding:
    // 1048575 bytes is one short of 1 MB, so it stays in KB and rounds up to 1024. TB is the
    // largest unit, so 2^50 bytes gives 1024 TB.
    const Case cases[] = {
        {0, "0 B", "0 B"},
        {1023, "1023 B", "1023 B"},
        {1024, "1.0 KB", "1,0 KB"},
        {1536, "1.5 KB", "1,5 KB"},
        {10240, "10 KB", "10 KB"},
        {1048575, "1024 KB", "1024 KB"},
        {1288490189, "1.2 GB", "1,2 GB"},
        {1ull << 40, "1.0 TB", "1,0 TB"},
        {1ull << 50, "1024 TB", "1024 TB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_size(c.bytes, "en"), c.en) << c.bytes;
        EXPECT_EQ(format_size(c.bytes, "vi"), c.vi) << c.bytes;
    }
}

TEST(NoticeBatcher, FiftyPhotosGiveOneNotice) {
    NoticeBatcher batcher;
    auto start = MonotonicClock::now();
    for (int i = 0; i < 50; ++i) {
        batcher.add(arrival("10.0.0.2", Device::Kind::iphone, "IMG_" + std::to_string(i) + ".jpg", 25'769'804),
                    start + i * 100ms);
    }
    auto last = start + 4900ms;
    // The last of the 50 files arrives at 49 * 100 ms = 4900 ms. Each arrival pushes the due time
    // back, so it counts from the last one.
    EXPECT_EQ(batcher.next_due(), last + notice_quiet);
    EXPECT_TRUE(batcher.take_due(last + notice_quiet - 1ms, "en").empty());
    std::vector<Notice> notices = batcher.take_due(last + notice_quiet, "en");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Dropvane");
    // 50 * 25,769,804 = 1,288,490,200 bytes, which divided by 2^30 is 1.2 GB.
    EXPECT_EQ(notices[0].text, "50 files from iPhone (1.2 GB)");
    EXPECT_EQ(notices[0].action, "Show in folder");
    // A notice for several files points to the newest.
    EXPECT_EQ(notices[0].file, "/recv/IMG_49.jpg");
    EXPECT_TRUE(batcher.take_due(last + 1h, "en").empty());  // given once
    EXPECT_EQ(batcher.next_due(), std::nullopt);
}

TEST(NoticeBatcher, OneNoticePerPhoneAndNoWaitPastTheLongest) {
    NoticeBatcher batcher;
    auto start = MonotonicClock::now();
    batcher.add(arrival("10.0.0.2", Device::Kind::android, "{size} report.pdf", 1536), start);
    batcher.add(arrival("10.0.0.3", Device::Kind::windows, "a.txt", 10), start);
    // A phone that keeps sending is told of after the longest wait all the same.
    for (auto at = start; at < start + notice_longest; at += 1s) {
        batcher.add(arrival("10.0.0.4", Device::Kind::mac, "b.txt", 1), at);
    }
    std::vector<Notice> notices = batcher.take_due(start + notice_longest, "vi");
    // Notices come in the order in which their clients first sent something.
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0].text, "{size} report.pdf từ Điện thoại Android (1,5 KB)");  // a name is never filled in
    EXPECT_EQ(notices[0].action, "Hiện trong thư mục");
    EXPECT_EQ(notices[1].text, "a.txt từ Máy tính Windows (10 B)");
    // The loop adds one file of 1 byte each second and stops before notice_longest, which makes
    // ten files and 10 B. A lone file is named, while several are counted.
    EXPECT_EQ(notices[2].text, "10 file từ Mac (10 B)");
}

}  // namespace
}  // namespace dropvane

// POSIX only: chooses the time zone through TZ, as a POSIX rule that needs no time zone files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "zipstream/zip_stream_writer.h"

namespace dropvane {
namespace {

// Sets TZ for one test and puts the old value back.
class TimeZone {
public:
    explicit TimeZone(const char* rule) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", rule, 1);
        tzset();
    }
    ~TimeZone() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

constexpr std::int64_t ns = 1'000'000'000;

TEST(EntryTime, DosFieldsInLocalTimeAndSecondsInUtcEachClampedToItsRange) {
    struct Case {
        const char* zone;
        std::int64_t modified_ns;
        EntryTime expected;
    };
    const Case cases[] = {
        // 2026-01-04 01:20:07 UTC is 08:20:07 at UTC+7; DOS keeps two-second steps
        {"ICT-7", 1767489607 * ns, {0x4283, 0x5C24, 1767489607}},
        {"ICT-7", 1767489607 * ns + 999'999'999, {0x4283, 0x5C24, 1767489607}},
        // summer time: 2026-07-01 12:00 UTC is 14:00 in central Europe
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1782907200 * ns, {0x7000, 0x5CE1, 1782907200}},
        {"UTC0", 1782907200 * ns, {0x6000, 0x5CE1, 1782907200}},
        // the first instant the DOS fields hold at UTC+7, and the one before it
        {"ICT-7", 315507600 * ns, {0x0000, 0x0021, 315507600}},
        {"ICT-7", 315507599 * ns, {0x0000, 0x0021, 315507599}},
        // before 1970: cut towards the past
        {"UTC0", -1, {0x0000, 0x0021, -1}},
        // 2100-03-01 00:00 UTC: DOS still holds it, 32-bit seconds do not
        {"ICT-7", 4107542400 * ns, {0x3800, 0xF061, 0x7FFFFFFF}},
        // 2200: beyond both
        {"UTC0", 7258118400 * ns, {0xBF7D, 0xFF9F, 0x7FFFFFFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.modified_ns));
        TimeZone zone(c.zone);
        EntryTime time = entry_time(c.modified_ns);
        EXPECT_EQ(time.dos_time, c.expected.dos_time);
        EXPECT_EQ(time.dos_date, c.expected.dos_date);
        EXPECT_EQ(time.unix_seconds, c.expected.unix_seconds);
    }
}

}  // namespace
}  // namespace dropvane

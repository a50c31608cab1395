/*
 * Feeds ZipStreamWriter files and folders and checks the archive it sends, down to single bytes
 * and offsets. The writer owns a LogSink, which copies each accepted write into a SinkLog shared
 * with the test, so the bytes can still be read after the writer and sink are gone. Content comes
 * from in-memory readers. The expected numbers rest on fixed sizes: an entry takes 59 bytes plus
 * its name, its data and a 24-byte descriptor; a central header takes 83 plus the name; the end
 * records take 98.
 */
#include "zipstream/zip_stream_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace dropvane {
namespace {

// Collects what the writer sends, and remembers being closed.
struct SinkLog {
    std::string bytes;
    std::vector<std::size_t> write_sizes;
    bool closed = false;
    std::size_t fail_after = SIZE_MAX;  // accept this many bytes, then refuse
};

class LogSink : public ByteSink {
public:
    explicit LogSink(std::shared_ptr<SinkLog> log) : log_(std::move(log)) {}
    // The writer owns the sink, so closed turns true when the writer lets go of it.
    ~LogSink() override { log_->closed = true; }
    std::error_code write(const void* data, std::size_t size) override {
        // A write that would pass the limit is refused whole and leaves nothing in the log; a
        // total exactly at the limit is accepted.
        if (log_->bytes.size() + size > log_->fail_after) return std::make_error_code(std::errc::broken_pipe);
        log_->bytes.append(static_cast<const char*>(data), size);
        log_->write_sizes.push_back(size);
        return {};
    }

private:
    std::shared_ptr<SinkLog> log_;
};

// The position sits behind a shared pointer, so the lambda can advance it without being mutable,
// and copies of the reader go on from the same place.
ByteReader reader_of(std::string content) {
    auto position = std::make_shared<std::size_t>(0);
    return [content = std::move(content), position](void* data, std::size_t size, std::error_code& ec) {
        ec.clear();
        // Gives less than asked near the end, then 0 with no error, which marks the end: 7 bytes
        // read through a buffer of 5 come as 5, 2 and 0.
        std::size_t n = std::min(size, content.size() - *position);
        std::memcpy(data, content.data() + *position, n);
        *position += n;
        return n;
    };
}

// Spaces may stand between pairs of digits but not inside one, since the digits are taken two at a
// time: "2D00 08" gives 2D, 00, 08.
std::string from_hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

// Reads a little-endian number from its last byte down, so 50 4B 03 04 gives 0x04034B50. The cast
// keeps bytes from 0x80 up from turning negative, and at() throws when an archive is too short.
std::uint64_t le(const std::string& bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes.at(at + i));
    return value;
}

// 2026-01-04 08:20:07 at UTC+7, as the archive stores it.
constexpr EntryTime photo_time{0x4283, 0x5C24, 0x6959C047};

TEST(ZipStreamWriter, OneEmptyFolderIsExactly268Bytes) {
    auto log = std::make_shared<SinkLog>();
    {
        // The writer ends with this block, before the log is checked.
        ZipStreamWriter writer(std::make_unique<LogSink>(log));
        ASSERT_FALSE(writer.add_directory("a/", photo_time));
        ASSERT_FALSE(writer.finish());
    }
    // The parts add up to 268: 85 for the entry (header 30, name 2, extra 29, descriptor 24), 85
    // for the central header (46, 2, 37) and 98 for the end records (56, 20, 22).
    std::string expected = from_hex(
        // local header: signature, version 45, flags 0x0808, stored, DOS time and date, CRC 0,
        // sizes in ZIP64, name length 2, extra length 29, "a/", ZIP64 extra of two zero sizes,
        // extended timestamp with the time of change alone
        "504B0304 2D00 0808 0000 8342 245C 00000000 FFFFFFFF FFFFFFFF 0200 1D00 612F"
        "0100 1000 0000000000000000 0000000000000000 5554 0500 01 47C05969"
        // data descriptor
        "504B0708 00000000 0000000000000000 0000000000000000"
        // central header: made by 45, needs 45, ..., extra length 37, external attributes 0x10
        "504B0102 2D00 2D00 0808 0000 8342 245C 00000000 FFFFFFFF FFFFFFFF 0200 2500 0000 0000 0000"
        "10000000 FFFFFFFF 612F 0100 1800 0000000000000000 0000000000000000 0000000000000000"
        "5554 0500 01 47C05969"
        // ZIP64 end record: one entry, S = 85, C = 85
        "504B0606 2C00000000000000 2D00 2D00 00000000 00000000 0100000000000000 0100000000000000"
        "5500000000000000 5500000000000000"
        // ZIP64 locator: E = 170, one disk
        "504B0607 00000000 AA00000000000000 01000000"
        // end record
        "504B0506 0000 0000 FFFF FFFF FFFFFFFF FFFFFFFF 0000");
    // A slip in the hex text stops the test here, before the bytes are compared.
    ASSERT_EQ(expected.size(), 268u);
    EXPECT_EQ(log->bytes, expected);
    EXPECT_TRUE(log->closed);
}

TEST(ZipStreamWriter, EntriesCarryOffsetsSizesCrcAndTheirOwnTimes) {
    const EntryTime older{0x0000, 0x0021, 315532800}, newest{0xBF7D, 0xFF9F, 0x7FFFFFFF};
    auto log = std::make_shared<SinkLog>();
    {
        ZipStreamWriter writer(std::make_unique<LogSink>(log));
        // The names are not in alphabetical order, so the walk below also checks that the central
        // directory keeps the order of adding.
        ASSERT_FALSE(writer.add_file("z.bin", reader_of(""), older));
        ASSERT_FALSE(writer.add_file("b.txt", reader_of("hello"), photo_time));
        ASSERT_FALSE(writer.add_directory("d/", newest));
        ASSERT_FALSE(writer.finish());
    }
    const std::string& zip = log->bytes;
    const std::uint32_t hello_crc = crc32(0, reinterpret_cast<const Bytef*>("hello"), 5);

    struct Entry {
        std::string name;
        std::uint64_t local_offset, size;
        std::uint32_t crc, external_attributes;
        EntryTime time;
    };
    // The second entry begins after 59 + name + data + 24 bytes of the first.
    const Entry expected[] = {
        {"z.bin", 0, 0, 0, 0, older},
        {"b.txt", 59 + 5 + 0 + 24, 5, hello_crc, 0, photo_time},
        {"d/", 88 + 59 + 5 + 5 + 24, 0, 0, 0x10, newest},
    };

    // 181 is where "d/" begins: 88 bytes of "z.bin" and 93 of "b.txt". Its own 85 bytes put the
    // central directory at 266.
    std::uint64_t central = 181 + 59 + 2 + 24;
    // The end records have a fixed length, so they are found from the back, independently of where
    // the central headers stop.
    std::size_t end = zip.size() - 98;
    EXPECT_EQ(le(zip, end, 4), 0x06064B50u);
    EXPECT_EQ(le(zip, end + 32, 8), 3u);            // entries
    EXPECT_EQ(le(zip, end + 48, 8), central);        // C
    EXPECT_EQ(le(zip, end + 40, 8), end - central);  // S
    // The locator follows the 56-byte ZIP64 end record and holds this offset 8 bytes in.
    EXPECT_EQ(le(zip, end + 64, 8), end);            // E

    auto expect_timestamp_extra = [&](std::size_t at, const EntryTime& time) {
        EXPECT_EQ(le(zip, at, 2), 0x5455u);
        EXPECT_EQ(le(zip, at + 2, 2), 5u);
        EXPECT_EQ(le(zip, at + 4, 1), 1u);  // the time of change alone
        EXPECT_EQ(le(zip, at + 5, 4), static_cast<std::uint32_t>(time.unix_seconds));
    };
    std::size_t at = central;
    // Follows two positions at once: the local header comes from the expected offset, while at
    // steps through the central headers one by one.
    for (const Entry& entry : expected) {
        SCOPED_TRACE(entry.name);
        std::size_t local = entry.local_offset;
        EXPECT_EQ(le(zip, local, 4), 0x04034B50u);
        EXPECT_EQ(le(zip, local + 10, 2), entry.time.dos_time);
        EXPECT_EQ(le(zip, local + 12, 2), entry.time.dos_date);
        // 20 bytes of ZIP64 extra (4 of id and length, two sizes of 8) and 9 of timestamp.
        EXPECT_EQ(le(zip, local + 28, 2), 29u);
        EXPECT_EQ(zip.substr(local + 30, entry.name.size()), entry.name);
        expect_timestamp_extra(local + 30 + entry.name.size() + 20, entry.time);
        std::size_t data = local + 59 + entry.name.size();
        std::size_t descriptor = data + entry.size;
        EXPECT_EQ(le(zip, descriptor, 4), 0x08074B50u);
        EXPECT_EQ(le(zip, descriptor + 4, 4), entry.crc);
        EXPECT_EQ(le(zip, descriptor + 8, 8), entry.size);
        // Both sizes are equal because the data is stored without compression.
        EXPECT_EQ(le(zip, descriptor + 16, 8), entry.size);

        EXPECT_EQ(le(zip, at, 4), 0x02014B50u);
        EXPECT_EQ(le(zip, at + 12, 2), entry.time.dos_time);
        EXPECT_EQ(le(zip, at + 14, 2), entry.time.dos_date);
        EXPECT_EQ(le(zip, at + 16, 4), entry.crc);
        // 8 more than in the local header: the ZIP64 extra here also holds the local header's
        // offset.
        EXPECT_EQ(le(zip, at + 30, 2), 37u);
        EXPECT_EQ(le(zip, at + 38, 4), entry.external_attributes);
        std::size_t extra = at + 46 + entry.name.size();
        EXPECT_EQ(le(zip, extra + 4, 8), entry.size);
        EXPECT_EQ(le(zip, extra + 12, 8), entry.size);
        EXPECT_EQ(le(zip, extra + 20, 8), entry.local_offset);
        expect_timestamp_extra(extra + 28, entry.time);
        at = extra + 37;
    }
    // The central headers must fill the space up to the end records exactly.
    EXPECT_EQ(at, end);
}

TEST(ZipStreamWriter, SkipsNamesThatCannotBeStoredSafely) {
    struct Case {
        std::string name;
        bool stored;
    };
    // The name length is a 16-bit field, so 65535 bytes is the longest name that fits.
    const std::string longest(65535, 'x');
    // Only a whole path part of ".." is refused; "a/..b/c.." merely contains the dots and is
    // stored.
    const Case files[] = {
        {longest, true},      {longest + "x", false}, {"/etc/passwd", false}, {"a/../../b", false},
        {"..", false},        {"a/..b/c..", true},    {"", false},
    };
    // The closing slash counts towards the length: the first name has exactly 65535 bytes with it,
    // the second 65536.
    const Case folders[] = {
        {longest.substr(1) + "/", true}, {longest + "/", false}, {"/", false}, {"../", false}, {"a/../", false},
        {"a/", true},
    };
    auto check = [](const Case& c, bool folder) {
        // The name is cut in the trace, as the longest ones would flood the output.
        SCOPED_TRACE(c.name.substr(0, 20) + " (" + std::to_string(c.name.size()) + " bytes)");
        auto log = std::make_shared<SinkLog>();
        ZipStreamWriter writer(std::make_unique<LogSink>(log));
        // A skipped name is no error: the call succeeds but adds no record and no bytes. A failed
        // ASSERT leaves only this lambda, so the later cases still run.
        ASSERT_FALSE(folder ? writer.add_directory(c.name) : writer.add_file(c.name, reader_of("data")));
        EXPECT_EQ(writer.records().size(), c.stored ? 1u : 0u);
        EXPECT_EQ(writer.offset() == 0, !c.stored);
    };
    for (const Case& c : files) check(c, false);
    for (const Case& c : folders) check(c, true);
}

TEST(ZipStreamWriter, SendsOnlyFullBuffersUntilTheEnd) {
    auto log = std::make_shared<SinkLog>();
    ZipStreamWriter writer(std::make_unique<LogSink>(log));
    ASSERT_FALSE(writer.add_directory("a/"));
    EXPECT_EQ(log->bytes.size(), 0u);  // still in the write buffer

    // The odd 7 bytes keep the content from being a whole number of buffers.
    std::string content(3 * ZipStreamWriter::buffer_size + 7, 'q');
    ASSERT_FALSE(writer.add_file("a/big", reader_of(content)));
    // Headers and content share the buffer: the small first one goes out when full, then two
    // full ones of the largest size; the rest waits.
    constexpr std::size_t first = ZipStreamWriter::first_buffer_size, most = ZipStreamWriter::buffer_size;
    const std::vector<std::size_t> full = {first, most, most};
    EXPECT_EQ(log->write_sizes, full);
    EXPECT_EQ(log->bytes.size(), first + 2 * most);
    // The offset counts bytes still waiting in the buffer too: 85 for "a/", 64 for the header of
    // "a/big" (59 + 5), the content and its descriptor.
    EXPECT_EQ(writer.offset(), 85 + 64 + content.size() + 24);

    ASSERT_FALSE(writer.finish());
    // A single last write carries the waiting content, the descriptor, the central directory and
    // the end records.
    EXPECT_EQ(log->write_sizes.size(), full.size() + 1);
    EXPECT_EQ(log->bytes.size(), writer.offset());
    EXPECT_EQ(log->bytes.substr(85 + 64, content.size()), content);
}

TEST(ZipStreamWriter, DroppingPushesOutWhatIsBufferedAndClosesTheSink) {
    auto log = std::make_shared<SinkLog>();
    {
        ZipStreamWriter writer(std::make_unique<LogSink>(log));
        ASSERT_FALSE(writer.add_directory("a/"));
        ASSERT_FALSE(writer.add_file("a/x", reader_of("xyz")));
    }
    EXPECT_TRUE(log->closed);
    // 62 is the header of "a/x", 59 + 3.
    EXPECT_EQ(log->bytes.size(), 85u + 62 + 3 + 24);  // the entries, no central directory
}

TEST(ZipStreamWriter, ReportsSinkAndReaderFailures) {
    {
        auto log = std::make_shared<SinkLog>();
        log->fail_after = 100;
        ZipStreamWriter writer(std::make_unique<LogSink>(log));
        // Two buffers of content force a write while the file is being added; a short file could
        // wait in the buffer and meet the refusal only later.
        std::string content(2 * ZipStreamWriter::buffer_size, 'q');
        EXPECT_EQ(writer.add_file("f", reader_of(content)), std::errc::broken_pipe);
        EXPECT_TRUE(writer.records().empty());
    }
    {
        auto log = std::make_shared<SinkLog>();
        ZipStreamWriter writer(std::make_unique<LogSink>(log));
        int calls = 0;
        // Fails on the second call, when the header and three bytes of data have already been
        // taken.
        ByteReader failing = [&](void* data, std::size_t, std::error_code& ec) -> std::size_t {
            if (calls++ == 0) {
                std::memcpy(data, "abc", 3);
                ec.clear();
                return 3;
            }
            ec = std::make_error_code(std::errc::io_error);
            return 0;
        };
        EXPECT_EQ(writer.add_file("f", failing), std::errc::io_error);
        EXPECT_TRUE(writer.records().empty());
        // What was written before the failure still counts: 59 + 1 for the header of "f", then
        // "abc".
        EXPECT_EQ(writer.offset(), 60u + 3);  // header and data, no descriptor
    }
}

}  // namespace
}  // namespace dropvane

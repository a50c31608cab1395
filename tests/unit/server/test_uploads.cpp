/*
 * Covers the three parts of upload bookkeeping: dropping uploads that went quiet, counting which
 * bytes have arrived, and writing a chunk into its part file. The first two work on plain state
 * and maps, with the time passed in, so nothing waits or touches the disk. The write tests pull
 * their bytes through a BodyReader made by body_of and read the resulting file back.
 */
#include "server/uploads.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "tests/unit/temp_dir.h"

namespace dropvane {
namespace {
namespace fs = std::filesystem;

// Binary mode, so that no line-end translation alters the bytes on Windows.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Through the platform layer, whose paths may be longer than the system's classic limit.
void touch(const fs::path& path) {
    platform::File file = platform::File::open(path, platform::File::Mode::write_create).value();
    std::error_code ec;
    file.write_at(0, "x", 1, ec);
}

TEST(DropStaleUploads, GivesUpUnfinishedUploadsAfterADay) {
    AppState s;
    auto now = MonotonicClock::now();
    // Enters an upload in the map, the order list and, unless it is done, both counters.
    // drop_stale_uploads is expected to keep all of them in step, so a new entry has to start out
    // consistent.
    auto add = [&](const std::string& id, MonotonicClock::duration age, bool done) {
        UploadEntry entry;
        entry.part_path = "/recv/." + id + ".dropvanepart";
        entry.client = "phone";
        entry.last_chunk = now - age;
        entry.done = done;
        s.uploads.emplace(id, entry);
        s.upload_order.push_back(id);
        if (!done) {
            ++s.upload_counts.unfinished;
            ++s.upload_counts.unfinished_by_client["phone"];
        }
    };
    add("stale", std::chrono::hours(25), false);
    add("fresh", std::chrono::hours(24) - std::chrono::seconds(10), false);
    add("done", std::chrono::hours(48), true);

    // Just the 25-hour entry goes. The done one is twice the limit and stays, as age counts
    // against unfinished uploads alone.
    EXPECT_EQ(drop_stale_uploads(s, now), std::vector<fs::path>{"/recv/.stale.dropvanepart"});
    EXPECT_EQ(s.upload_order, (std::vector<std::string>{"fresh", "done"}));
    EXPECT_EQ(s.uploads.size(), 2u);
    EXPECT_EQ(s.upload_counts.unfinished, 1u);
    EXPECT_EQ(s.upload_counts.unfinished_by_client.at("phone"), 1u);

    // One look a minute at most: "fresh" is a day old 10 s later, and given up at the next look.
    EXPECT_TRUE(drop_stale_uploads(s, now + std::chrono::seconds(30)).empty());
    EXPECT_EQ(drop_stale_uploads(s, now + std::chrono::seconds(60)), std::vector<fs::path>{"/recv/.fresh.dropvanepart"});
    EXPECT_EQ(s.upload_order, std::vector<std::string>{"done"});
    // A client whose count falls to zero loses its entry, rather than keeping a 0.
    EXPECT_TRUE(s.upload_counts.unfinished_by_client.empty());
}

TEST(CoverRange, CountsEachByteOnce) {
    struct Step {
        std::uint64_t first, end, added;
    };
    const Step steps[] = {
        {0, 10, 10},
        {0, 10, 0},   // the same chunk again
        {5, 15, 5},   // overlapping
        {20, 30, 10},
        {40, 50, 10},
        {12, 12, 0},  // empty
        {15, 20, 5},  // closes a gap; touching ranges merge
        {25, 45, 10}, // spans a gap between two ranges
        {0, 50, 0},
    };
    // Maps the start of each covered range to its end, exclusive, and carries over from step to
    // step. After {15, 20} it holds 0-30 and 40-50, so {25, 45} adds just the ten bytes 30-40.
    std::map<std::uint64_t, std::uint64_t> covered;
    for (const auto& step : steps) {
        EXPECT_EQ(cover_range(covered, step.first, step.end), step.added) << step.first << "-" << step.end;
    }
    EXPECT_EQ(covered, (std::map<std::uint64_t, std::uint64_t>{{0, 50}}));

    std::map<std::uint64_t, std::uint64_t> holes{{0, 10}, {20, 30}, {40, 50}};
    // 5-45 meets all three ranges; the new bytes are 10-20 and 30-40, and one range is left.
    EXPECT_EQ(cover_range(holes, 5, 45), 20u);
    EXPECT_EQ(holes, (std::map<std::uint64_t, std::uint64_t>{{0, 50}}));
}

// A body that arrives in `pieces` (each handed out in as many reads as it takes), then
// ends, or fails with `failure`.
BodyReader body_of(std::vector<std::string> pieces, std::error_code failure = {}) {
    struct Cursor {
        std::size_t piece = 0, at = 0;
    };
    // Shared, so copies of the reader go on from one position, and the lambda can advance it
    // without being mutable.
    auto cursor = std::make_shared<Cursor>();
    return [pieces = std::move(pieces), cursor, failure](void* data, std::size_t size, std::error_code& ec) {
        ec.clear();
        // Returning 0 marks the end; ec then tells a complete body from a broken one. A piece must
        // therefore not be empty, or its 0 would look like the end.
        if (cursor->piece == pieces.size()) {
            ec = failure;
            return std::size_t{0};
        }
        const std::string& piece = pieces[cursor->piece];
        // One read never crosses into the next piece: {"wor", "ld"} takes at least two reads,
        // however large the buffer.
        std::size_t n = std::min(size, piece.size() - cursor->at);
        std::memcpy(data, piece.data() + cursor->at, n);
        cursor->at += n;
        if (cursor->at == piece.size()) *cursor = {cursor->piece + 1, 0};
        return n;
    };
}

TEST(WriteChunk, WritesAtItsOffsetWithoutTruncating) {
    TempDir dir;
    // Neither folder exists yet, so write_chunk has to make both.
    fs::path recv = dir.path() / "new/recv";
    fs::path part = recv / ".id.dropvanepart";
    std::error_code ec;
    // The later bytes go first. The next call fills 0-4, and byte 5, never written, reads as zero.
    EXPECT_EQ(write_chunk(recv, part, 6, body_of({"wor", "ld"}), 100, ec), 5u);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(write_chunk(recv, part, 0, body_of({"hello"}), 100, ec), 5u);
    ASSERT_FALSE(ec);
    // The length is given because the text holds a zero byte, where a plain literal would end.
    EXPECT_EQ(read_file(part), std::string("hello\0world", 11));

    EXPECT_EQ(write_chunk(recv, part, 0, body_of({}), 0, ec), 0u);  // empty body, nothing changes
    EXPECT_FALSE(ec);
    EXPECT_EQ(fs::file_size(part), 11u);

    std::string big(3 * 1024 * 1024 + 7, 'z');  // more than one buffer
    // The limit equals the body's size though writing starts at 11, so it bounds the bytes of this
    // chunk and not the end position in the file.
    EXPECT_EQ(write_chunk(recv, part, 11, body_of({big.substr(0, 1000), big.substr(1000)}), big.size(), ec),
              big.size());
    EXPECT_FALSE(ec);
    EXPECT_EQ(read_file(part), std::string("hello\0world", 11) + big);
}

TEST(WriteChunk, Failures) {
    TempDir dir;
    fs::path part = dir.path() / ".id.dropvanepart";
    std::error_code ec;

    // Each piece fits the limit of 5 alone; the sixth byte in total breaks it.
    write_chunk(dir.path(), part, 0, body_of({"12345", "6"}), 5, ec);
    EXPECT_EQ(ec, std::errc::file_too_large);

    // The reader's own error must come out unchanged, not as a short but successful write.
    auto aborted = std::make_error_code(std::errc::connection_aborted);
    write_chunk(dir.path(), part, 0, body_of({"123"}, aborted), 5, ec);
    EXPECT_EQ(ec, aborted);

    // A plain file stands where a parent folder is needed, so the folder cannot be made. The test
    // asks for some error, not a particular one.
    touch(dir.path() / "plain");
    write_chunk(dir.path() / "plain/sub", dir.path() / "plain/sub/.id.dropvanepart", 0, body_of({"1"}), 5, ec);
    EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace dropvane

/*
 * Exercises the text record of an upload's chunks: parsing it, adding to it, rebuilding uploads
 * from it, and the bound on its length. The parser is fed literal strings, while the other tests
 * work in a temporary folder. There record_chunk writes the record, and restore_uploads reads it
 * back together with the part file of the same id, keeping only chunks whose CRC-32 still matches
 * the bytes on disk.
 */
#include "server/upload_record.h"

#include <gtest/gtest.h>

#include "app/state.h"
#include "platform/crc32.h"
#include "platform/files.h"
#include "tests/unit/temp_dir.h"

namespace dropvane {
namespace {
namespace fs = std::filesystem;

TEST(UploadRecord, ParsesWhatIsWholeAndLeavesOutTheRest) {
    const std::string header = R"({"c":"10.0.0.7","m":1714550400000,"n":"clip.mp4","t":100})" "\n";
    const struct {
        std::string text;
        std::vector<RecordedChunk> chunks;
    } cases[] = {
        {header, {}},
        {header + "0 10 77\n10 20 88\n", {{0, 10, 77}, {10, 20, 88}}},
        {header + "0 10 77\n10 20 8", {{0, 10, 77}}},             // the last line cut short
        {header + "0 10 77\n90 101 5\n", {{0, 10, 77}}},          // past the total
        {header + "10 10 1\n20 5 1\n0 10 4294967296\n", {}},      // empty, backwards, not a CRC-32
        {header + "0 10\n0  10 1\n-1 10 1\n0 10 1 \nx\n\n", {}},  // not three numbers
        {header + "0 10 77\n0 10 77\n", {{0, 10, 77}, {0, 10, 77}}},
    };
    // In these cases a bad chunk line never voids the record, so the header fields must come
    // through even when no chunk is kept.
    for (const auto& c : cases) {
        std::optional<UploadRecord> record = parse_upload_record(c.text);
        ASSERT_TRUE(record) << c.text;
        EXPECT_EQ(record->chunks, c.chunks) << c.text;
        EXPECT_EQ(record->name, "clip.mp4");
        EXPECT_EQ(record->client, "10.0.0.7");
        EXPECT_EQ(record->total, 100u);
        EXPECT_EQ(record->modified_ms, 1714550400000);
    }
    // Without a whole header there is no record: nothing at all, a chunk line in its place, no
    // client, a negative total, and a header cut off before its closing brace.
    for (std::string text : {"", "0 10 77\n", R"({"n":"a","t":1})" "\n", R"({"c":"x","n":"a","t":-1})" "\n",
                             R"({"c":"x","n":"a","t":5)"}) {
        EXPECT_FALSE(parse_upload_record(text)) << text;
    }
}

TEST(UploadRecord, ChunksNotedAreTakenBackWhereThePartFileStillHoldsThem) {
    TempDir dir;
    const std::string content = "0123456789abcdefghij";
    {
        platform::File part =
            platform::File::open(dir.path() / ".rec1.dropvanepart", platform::File::Mode::write_create).value();
        std::error_code ec;
        part.write_at(0, content.data(), content.size(), ec);
        ASSERT_FALSE(ec);
    }
    UploadEntry entry;
    entry.id = "rec1";
    entry.name = "clip.mp4";
    entry.total = 30;
    entry.client = "10.0.0.7";
    auto crc_of = [&](std::size_t first, std::size_t end) {
        return platform::crc32(0, content.data() + first, end - first);
    };
    // One flipped bit makes the middle CRC-32 wrong for bytes 5 to 9. The good chunk after it
    // shows that a mismatch does not end the reading.
    for (RecordedChunk chunk : {RecordedChunk{0, 5, crc_of(0, 5)}, RecordedChunk{5, 10, crc_of(5, 10) ^ 1},
                                RecordedChunk{10, 20, crc_of(10, 20)}}) {
        ASSERT_TRUE(record_chunk(entry, dir.path(), chunk));
        // The caller keeps this count; record_chunk checks it against max_recorded_chunks.
        ++entry.recorded_chunks;
    }

    auto state = std::make_shared<Locked<AppState>>();
    state->with_lock([&](AppState& s) { s.recv_dir = dir.path(); });
    restore_uploads(state);
    state->with_lock([&](AppState& s) {
        const UploadEntry* restored = s.uploads.find("rec1");
        ASSERT_TRUE(restored);
        EXPECT_EQ(restored->covered, (ByteRanges{{0, 5}, {10, 20}}));  // the chunk that does not check is left out
        // 5 bytes from 0 to 5 plus 10 from 10 to 20; the gap still has to be sent.
        EXPECT_EQ(restored->got, 15u);
        EXPECT_EQ(restored->total, 30u);
        EXPECT_EQ(restored->name, "clip.mp4");
        EXPECT_EQ(restored->client, "10.0.0.7");
        EXPECT_EQ(restored->part_path, dir.path() / ".rec1.dropvanepart");
        EXPECT_EQ(restored->recorded_chunks, 2u);
    });
    // Written anew without it: a later start takes back the same.
    std::optional<UploadRecord> rewritten =
        parse_upload_record(platform::read_small_file(upload_record_path(dir.path(), "rec1")).value());
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->chunks, (std::vector<RecordedChunk>{{0, 5, crc_of(0, 5)}, {10, 20, crc_of(10, 20)}}));
}

TEST(UploadRecord, StopsNotingPastItsBound) {
    TempDir dir;
    UploadEntry entry;
    entry.id = "many1";
    entry.total = 1;
    // The chunk itself fits the total, so the count alone causes the refusal, and no record file
    // may appear.
    entry.recorded_chunks = max_recorded_chunks;
    EXPECT_FALSE(record_chunk(entry, dir.path(), {0, 1, 0}));
    EXPECT_FALSE(fs::exists(upload_record_path(dir.path(), "many1")));
}

}  // namespace
}  // namespace dropvane

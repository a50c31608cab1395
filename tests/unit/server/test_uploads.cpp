#include "server/uploads.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/state.h"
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

// Each chunk opens the part file anew, as the requests of an upload do.
TEST(WriteChunk, WritesAtItsOffsetWithoutTruncating) {
    TempDir dir;
    fs::path recv = dir.path() / "new/recv";
    fs::path part = recv / ".id.dropvanepart";
    auto write = [&](std::uint64_t offset, const BodyReader& body, std::uint64_t max_bytes, std::error_code& ec) {
        platform::File file = open_part_file(recv, part, std::nullopt).value();
        return write_chunk(file, offset, body, max_bytes, ec);
    };
    std::error_code ec;
    EXPECT_EQ(write(6, body_of({"wor", "ld"}), 100, ec), 5u);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(write(0, body_of({"hello"}), 100, ec), 5u);
    ASSERT_FALSE(ec);
    EXPECT_EQ(read_file(part), std::string("hello\0world", 11));

    EXPECT_EQ(write(0, body_of({}), 0, ec), 0u);  // empty body, nothing changes
    EXPECT_FALSE(ec);
    EXPECT_EQ(fs::file_size(part), 11u);

    std::string big(3 * 1024 * 1024 + 7, 'z');  // more than one buffer
    EXPECT_EQ(write(11, body_of({big.substr(0, 1000), big.substr(1000)}), big.size(), ec), big.size());
    EXPECT_FALSE(ec);
    EXPECT_EQ(read_file(part), std::string("hello\0world", 11) + big);
}

TEST(WriteChunk, Failures) {
    TempDir dir;
    platform::File file = open_part_file(dir.path(), dir.path() / ".id.dropvanepart", std::nullopt).value();
    std::error_code ec;

    write_chunk(file, 0, body_of({"12345", "6"}), 5, ec);
    EXPECT_EQ(ec, std::errc::file_too_large);

    auto aborted = std::make_error_code(std::errc::connection_aborted);
    write_chunk(file, 0, body_of({"123"}, aborted), 5, ec);
    EXPECT_EQ(ec, aborted);

    touch(dir.path() / "plain");
    EXPECT_TRUE(
        open_part_file(dir.path() / "plain/sub", dir.path() / "plain/sub/.id.dropvanepart", std::nullopt).is_error());
}

// A chunk asks for the room up to its end; no chunk shortens the file.
TEST(OpenPartFile, ReservesOnlyWhenAsked) {
    TempDir dir;
    fs::path part = dir.path() / ".id.dropvanepart";
    EXPECT_EQ(open_part_file(dir.path(), part, std::nullopt).value().size().value(), 0u);
    EXPECT_EQ(open_part_file(dir.path(), part, 4096).value().size().value(), 4096u);
    EXPECT_EQ(open_part_file(dir.path(), part, 100).value().size().value(), 4096u);
}

// Part files of an earlier run are swept once nothing has written to them for a while; the
// uploads of this run keep theirs, and other files stay whatever their age.
TEST(SweepPartFiles, RemovesOnlyOldPartFilesThatNoUploadHolds) {
    TempDir dir;
    auto state = std::make_shared<Locked<AppState>>();
    state->with_lock([&](AppState& s) {
        s.recv_dir = dir.path();
        UploadEntry held;
        held.id = "held1";
        held.part_path = dir.path() / ".held1.dropvanepart";
        s.uploads.begin(std::move(held));
    });
    auto long_ago = fs::file_time_type::clock::now() - orphan_part_age - std::chrono::minutes(1);
    const struct {
        const char* name;
        bool old, kept;
    } files[] = {
        {".held1.dropvanepart", true, true},
        {".earlier1.dropvanepart", true, false},
        {".earlier2.dropvanepart", false, true},  // written lately: another program's, perhaps
        {"photo.dropvanepart", true, true},        // a received file's name
        {".not_an_id.dropvanepart", true, true},
        // The records of the chunks held go with their part files.
        {".held1.dropvaneheld", true, true},
        {".earlier1.dropvaneheld", false, false},
        {".earlier2.dropvaneheld", true, true},
        {".lonely1.dropvaneheld", false, false},  // its part file is gone
    };
    for (const auto& file : files) {
        touch(dir.path() / file.name);
        if (file.old) fs::last_write_time(dir.path() / file.name, long_ago);
    }
    sweep_part_files(state);
    for (const auto& file : files) EXPECT_EQ(fs::exists(dir.path() / file.name), file.kept) << file.name;
}

}  // namespace
}  // namespace dropvane

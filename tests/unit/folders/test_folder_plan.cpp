// POSIX only: links, pipes and sparse files of several GiB.
#include "folders/folder_plan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>

#include "folders/walk.h"
#include "platform/files.h"
#include "tests/unit/fifo.h"
#include "tests/unit/read_file.h"
#include "tests/unit/string_sink.h"
#include "tests/unit/temp_dir.h"

namespace dropvane {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// The archive as the walk writes it while sending.
std::string walked_archive(const fs::path& dir, std::string_view name, std::vector<CentralRecord>* records = nullptr) {
    std::string bytes;
    ZipStreamWriter writer(std::make_unique<testing::StringSink>(bytes));
    EXPECT_FALSE(add_folder(writer, dir, name));
    if (records) *records = writer.records();
    EXPECT_FALSE(writer.finish());
    return bytes;
}

// What a send produced: the bytes that went out are kept beside the error, so a test of a cut
// archive can see how far it got.
struct Planned {
    std::string bytes;
    std::error_code error;
};

// The range is half open: `first` is sent, `end` is not. The cache belongs to the caller and
// outlives the call, so a test decides by the cache it passes whether CRCs are known already or
// files must be read for them.
Planned planned_range(const FolderPlan& plan, std::uint64_t first, std::uint64_t end, CrcCache& crcs) {
    Planned out;
    testing::StringSink sink(out.bytes);
    out.error = write_planned_range(plan, first, end, sink, crcs);
    return out;
}

CrcCache fresh_cache() { return CrcCache(1000, 1 << 20); }

// Places where a resume can begin: inside a local header, at and inside file data, inside a
// data descriptor, inside the central directory and its end, and the last byte.
std::vector<std::uint64_t> resume_offsets(const std::vector<CentralRecord>& records, std::uint64_t length) {
    // In a very short archive a subtraction could wrap round to a huge number; the filter at the
    // end drops that like any offset past the archive.
    std::vector<std::uint64_t> offsets = {0, length - 1, length - 97, length - 20};
    std::uint64_t central = 0;
    for (const CentralRecord& record : records) {
        // Each record is laid out as local header, data, data descriptor. For a folder, whose size
        // is 0, the start and the middle of the data are the same offset, a harmless repeat.
        std::uint64_t data = record.local_header_offset + local_header_size(record.name.size());
        offsets.insert(offsets.end(),
                       {record.local_header_offset + 7, data, data + record.size / 2, data + record.size + 5});
        // After the last record this is where the central directory begins, since the entries lie
        // back to back.
        central = data + record.size + data_descriptor_size;
    }
    for (const CentralRecord& record : records) {
        offsets.push_back(central + 11);
        central += central_header_size(record.name.size());
    }
    std::erase_if(offsets, [&](std::uint64_t offset) { return offset >= length; });
    return offsets;
}

// One tree to compare: `make` builds it under "top", and `archive_name` is the name its root gets
// in the archive, which need not be the folder's own.
struct TreeCase {
    std::string label;
    std::string archive_name;
    std::function<void(TempTree&)> make;
};

// The walk's output is the reference. The plan must predict its length, reproduce it whole, and
// then reproduce the tail and a 100-byte piece from each offset of resume_offsets, with known CRCs
// and without.
TEST(FolderPlan, LaysOutTheWalkedArchiveAndResumesAnywhereWithTheSameBytes) {
    const std::vector<TreeCase> cases = {
        {"empty", "e", [](TempTree& t) { t.folder("top"); }},
        {"nested", "Photos",
         [](TempTree& t) {
             t.file("top/b.jpg", testing::patterned_bytes(300'000, 1));
             t.file("top/A/x.txt", "xx");
             t.file("top/A/deeper/still/z.bin", testing::patterned_bytes(70'000, 2));
             t.file("top/zero", "");
             t.folder("top/A/empty");
             t.file("top/c.txt", "c");
         }},
        {"Vietnamese and emoji", "Chuyến đi 📷",
         [](TempTree& t) {
             t.file("top/Ảnh/bãi biển.jpg", testing::patterned_bytes(5000, 3));
             t.file("top/🎉 party.txt", "party");
             t.file("top/Tiếng Việt.txt", "xin chào");
         }},
        {"links, pipes and odd names", "../up/./x",
         [](TempTree& t) {
             // What is stored matters less here than that the plan decides as the walk does for
             // each odd entry: a link to a file outside, one to a folder, one to nothing, a name
             // with a backslash and a pipe.
             t.file("outside.txt", "stored under the link's name");
             t.link("top/to-file", t / "outside.txt");
             t.link("top/to-folder", t / "top/sub");
             t.link("top/dangling", t / "nowhere");
             t.file("top/sub/back\\slash.txt", "b");
             testing::make_fifo(t / "top/pipe");
         }},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempTree tree;
        c.make(tree);
        std::vector<CentralRecord> records;
        std::string walked = walked_archive(tree / "top", c.archive_name, &records);
        std::optional<FolderPlan> plan = plan_folder(tree / "top", c.archive_name);
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->length, walked.size());

        CrcCache warm = fresh_cache();
        Planned whole = planned_range(*plan, 0, plan->length, warm);
        ASSERT_FALSE(whole.error);
        EXPECT_TRUE(whole.bytes == walked);

        for (std::uint64_t first : resume_offsets(records, walked.size())) {
            SCOPED_TRACE(first);
            CrcCache cold = fresh_cache();  // every CRC read from its file again
            for (CrcCache* crcs : {&cold, &warm}) {
                Planned tail = planned_range(*plan, first, plan->length, *crcs);
                ASSERT_FALSE(tail.error);
                EXPECT_TRUE(tail.bytes == walked.substr(first));
                // Near the end `first + 100` lies past the archive. substr stops at the last byte,
                // and the plan must do the same: from length - 1 one byte is expected.
                Planned piece = planned_range(*plan, first, first + 100, *crcs);
                EXPECT_TRUE(piece.bytes == walked.substr(first, 100));
            }
        }
    }
}

void set_modified(const fs::path& path, std::int64_t seconds) {
    // Both times get whole seconds with no nanoseconds. A failed ASSERT leaves this helper but not
    // the test that called it.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// An archive of several items is what the walk writes for each of them in turn: a folder as
// its tree, a file as one entry, a sub-folder or a file inside a shared folder found through
// its steps.
TEST(FolderPlan, AnArchiveOfSeveralItemsIsEachOneWalkedInTurnAndResumesAnywhere) {
    TempTree tree;
    tree.file("Photos/a.jpg", testing::patterned_bytes(200'000, 4));
    tree.file("Photos/trip/b.jpg", testing::patterned_bytes(3000, 5));
    tree.file("docs/Tiếng Việt.txt", "xin chào");
    tree.file("docs/other.txt", "not chosen");
    tree.file("shared/deep/inner/c.txt", "c");
    tree.file("shared/deep/inner/more/d.txt", "d");
    tree.file("shared/deep/e.bin", testing::patterned_bytes(70'000, 6));
    // Each source is a base folder, the steps down from it, a file name (empty when a folder is
    // meant) and the name in the archive. The third goes shared, deep, inner and is stored as
    // "inner", without the folders passed on the way.
    const std::vector<ArchiveSource> sources = {
        {tree / "Photos", {}, {}, "Photos"},
        {tree / "docs", {}, "Tiếng Việt.txt", "Tiếng Việt.txt"},
        {tree / "shared", {"deep", "inner"}, {}, "inner"},
        {tree / "shared", {"deep"}, "e.bin", "e.bin"},
    };

    std::string walked;
    std::vector<CentralRecord> records;
    {
        ZipStreamWriter writer(std::make_unique<testing::StringSink>(walked));
        // A chosen file, as the walk writes a file it meets.
        auto add_file = [&](const fs::path& path, std::string_view name) {
            std::string content = read_file(path);
            std::int64_t modified = platform::File::open(path, platform::File::Mode::read)->stamp()->modified_ns;
            // `at` lives across the calls of `reader`: each hands out the next part of the
            // content, and once all is given the minimum is 0, which marks the end.
            std::size_t at = 0;
            auto reader = [&](void* data, std::size_t size, std::error_code&) {
                std::size_t n = std::min(size, content.size() - at);
                std::memcpy(data, content.data() + at, n);
                at += n;
                return n;
            };
            return writer.add_file(name, reader, entry_time(modified));
        };
        ASSERT_FALSE(add_folder(writer, tree / "Photos", "Photos"));
        ASSERT_FALSE(add_file(tree / "docs/Tiếng Việt.txt", "Tiếng Việt.txt"));
        ASSERT_FALSE(add_folder(writer, tree / "shared/deep/inner", "inner"));
        ASSERT_FALSE(add_file(tree / "shared/deep/e.bin", "e.bin"));
        records = writer.records();
        ASSERT_FALSE(writer.finish());
    }

    // The walk of the sources, as an archive beyond the planning budget goes out.
    std::string by_sources;
    {
        ZipStreamWriter writer(std::make_unique<testing::StringSink>(by_sources));
        ASSERT_FALSE(add_sources(writer, sources));
        ASSERT_FALSE(writer.finish());
    }
    EXPECT_TRUE(by_sources == walked);

    // The label is no entry: the length still equals that of the four sources walked. It does
    // count for the ETag, as the checks further down show.
    std::optional<FolderPlan> plan = plan_archive(sources, "PC (4)");
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->length, walked.size());
    CrcCache warm = fresh_cache();
    Planned whole = planned_range(*plan, 0, plan->length, warm);
    ASSERT_FALSE(whole.error);
    EXPECT_TRUE(whole.bytes == walked);
    for (std::uint64_t first : resume_offsets(records, walked.size())) {
        SCOPED_TRACE(first);
        CrcCache cold = fresh_cache();
        Planned tail = planned_range(*plan, first, plan->length, cold);
        ASSERT_FALSE(tail.error);
        EXPECT_TRUE(tail.bytes == walked.substr(first));
    }

    EXPECT_EQ(plan_archive(sources, "PC (4)")->etag, plan->etag);
    EXPECT_NE(plan_archive(sources, "PC (3)")->etag, plan->etag);
    // A change beside a chosen file or on the way to a chosen folder is no change of the
    // archive; one inside a chosen folder is. (Folder times set back, as the clock's tick
    // makes a folder changed a moment ago count as changed.)
    for (const char* folder : {"Photos", "Photos/trip", "docs", "shared", "shared/deep", "shared/deep/inner",
                               "shared/deep/inner/more"})
        set_modified(tree / folder, 1'600'000'000);
    // The earlier plan was made with the folders' old times, which the loop has just replaced, so
    // a new one is needed for comparison.
    plan = plan_archive(sources, "PC (4)");
    ASSERT_TRUE(plan);
    EXPECT_TRUE(folders_unchanged(*plan));
    // These additions renew the times of docs and shared/deep. Neither is archived as a folder:
    // docs holds one chosen file, and shared/deep holds one and lies on the way to "inner".
    tree.file("docs/new.txt", "beside");
    tree.file("shared/deep/new.txt", "beside");
    EXPECT_TRUE(folders_unchanged(*plan));
    tree.file("shared/deep/inner/new.txt", "inside");
    EXPECT_FALSE(folders_unchanged(*plan));
}

// The steps from a shared folder are entry names, each a real folder: a link, a file, a
// name that is a path or climbs, or a missing one gives no plan, never a place outside.
TEST(FolderPlan, ASourceNeverLeavesItsBase) {
    TempTree tree;
    tree.file("outside/secret.txt", "secret");
    tree.file("shared/sub/in.txt", "in");
    tree.link("shared/out", tree / "outside");
    tree.link("shared/secret-link", tree / "outside/secret.txt");
    struct Case {
        std::vector<std::string> steps;
        std::string file;
    };
    // The last case builds its string with an explicit length so that the zero byte stays in.
    // Taken as a C string it would end at "sub", a folder that exists.
    const Case refused[] = {
        {{"out"}, ""}, {{"out"}, "secret.txt"}, {{".."}, ""}, {{"sub", ".."}, ""}, {{".."}, "outside/secret.txt"},
        {{"."}, ""}, {{""}, ""}, {{"sub/../.."}, ""}, {{"sub\\.."}, ""}, {{"in.txt"}, ""}, {{"missing"}, ""},
        {{}, "../outside/secret.txt"}, {{"sub"}, ".."}, {{std::string("sub\0x", 5)}, ""},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(::testing::PrintToString(c.steps) + " " + c.file);
        EXPECT_FALSE(plan_archive({{tree / "shared", c.steps, c.file, "x"}}, "x"));
        // The walk refuses them as well, or stores nothing of what lies outside.
        std::string walked;
        ZipStreamWriter writer(std::make_unique<testing::StringSink>(walked));
        std::error_code ec = add_sources(writer, {{tree / "shared", c.steps, c.file, "x"}});
        EXPECT_TRUE(ec || writer.records().empty());
    }
    // A link to a file is stored with its target's content, as the walk stores it.
    std::optional<FolderPlan> linked = plan_archive({{tree / "shared", {}, "secret-link", "x"}}, "x");
    ASSERT_TRUE(linked);
    ASSERT_EQ(linked->entries.size(), 2u);
    EXPECT_EQ(linked->entries[1].size, 6u);
}

TEST(FolderPlan, SameFolderSameETagAndAnyChangeANewOne) {
    TempTree tree;
    tree.file("top/a.txt", "alpha");
    tree.file("top/sub/b.txt", "beta");
    std::string etag = plan_folder(tree / "top", "top")->etag;
    EXPECT_EQ(plan_folder(tree / "top", "top")->etag, etag);
    EXPECT_EQ(etag.front(), '"');
    EXPECT_NE(plan_folder(tree / "top", "other")->etag, etag);

    // The changes build on one another in this order: c.txt must be added before it can be
    // renamed, and d.txt exists only after that. Each new tag is compared with the one before it.
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"content of the same size, newer",
         [&] {
             tree.file("top/a.txt", "ALPHA");
             // ALPHA has as many bytes as alpha, and a rewrite within one clock tick could keep
             // the time too. An hour more makes the time differ for certain.
             fs::last_write_time(tree / "top/a.txt", fs::last_write_time(tree / "top/a.txt") + std::chrono::hours(1));
         }},
        {"size", [&] { tree.file("top/sub/b.txt", "beta!"); }},
        {"a new file", [&] { tree.file("top/sub/c.txt", ""); }},
        {"a renamed file", [&] { fs::rename(tree / "top/sub/c.txt", tree / "top/sub/d.txt"); }},
        {"a removed file", [&] { fs::remove(tree / "top/sub/d.txt"); }},
    };
    for (const auto& [label, change] : changes) {
        change();
        std::string next = plan_folder(tree / "top", "top")->etag;
        EXPECT_NE(next, etag) << label;
        etag = next;
    }
}

TEST(FolderPlan, AFileChangedAfterPlanningCutsTheArchiveShortBeforeItsData) {
    const std::vector<std::pair<std::string, std::function<void(TempTree&)>>> changes = {
        {"grown", [](TempTree& t) { t.file("top/m.bin", testing::patterned_bytes(20'001, 9)); }},
        {"shrunk", [](TempTree& t) { t.file("top/m.bin", "short"); }},
        {"touched",
         [](TempTree& t) {
             fs::last_write_time(t / "top/m.bin", fs::last_write_time(t / "top/m.bin") - std::chrono::hours(1));
         }},
        {"removed", [](TempTree& t) { fs::remove(t / "top/m.bin"); }},
        {"a folder now",
         [](TempTree& t) {
             fs::remove(t / "top/m.bin");
             t.folder("top/m.bin");
         }},
    };
    for (const auto& [label, change] : changes) {
        SCOPED_TRACE(label);
        TempTree tree;
        tree.file("top/a.txt", "before");
        tree.file("top/m.bin", testing::patterned_bytes(20'000, 9));
        tree.file("top/z.txt", "after");
        std::optional<FolderPlan> plan = plan_folder(tree / "top", "top");
        ASSERT_TRUE(plan);
        std::vector<CentralRecord> records;
        walked_archive(tree / "top", "top", &records);
        // Records come in archive order: top/, top/a.txt, top/m.bin, top/z.txt.
        const CentralRecord& changed = records[2];
        ASSERT_EQ(changed.name, "top/m.bin");
        std::uint64_t data = changed.local_header_offset + local_header_size(changed.name.size());

        std::uint64_t central = records.back().local_header_offset + local_header_size(records.back().name.size()) +
                                records.back().size + data_descriptor_size;
        // Skips the central headers of "top/" (4 bytes of name) and "top/a.txt" (9), then goes 5
        // bytes into the header of m.bin.
        std::uint64_t changed_central = central + central_header_size(4) + central_header_size(9) + 5;

        change(tree);
        // Four starts: before everything, inside the changed file's data, inside its descriptor,
        // and inside its central header. The last two send none of its data but need its CRC, so
        // the change must be noticed there as well.
        for (std::uint64_t first : {std::uint64_t{0}, data + 10, data + changed.size + 3, changed_central}) {
            CrcCache crcs = fresh_cache();
            Planned out = planned_range(*plan, first, plan->length, crcs);
            EXPECT_TRUE(out.error) << first;
            // From 0, at most the bytes before the file's data may go out. The other starts lie
            // past `data`, so the bound is `first` itself and not one byte is allowed.
            EXPECT_LE(first + out.bytes.size(), std::max(first, data)) << first;
        }
        EXPECT_NE(plan_folder(tree / "top", "top")->etag, plan->etag);
    }
}

// Changes the file at `path` once the archive's first bytes have gone out.
class ChangingSink : public ByteSink {
public:
    ChangingSink(std::string& out, std::function<void()> change) : out_(out), change_(std::move(change)) {}
    std::error_code write(const void* data, std::size_t size) override {
        out_.append(static_cast<const char*>(data), size);
        // exchange empties `change_` before the call runs, so the change happens once, after the
        // first piece is stored.
        if (change_) std::exchange(change_, nullptr)();
        return {};
    }

private:
    std::string& out_;
    std::function<void()> change_;
};

TEST(FolderPlan, AFileChangedWhileItIsSentNeverGetsItsDescriptor) {
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> changes = {
        {"touched", [](const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) + std::chrono::hours(1)); }},
        {"grown", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }},
        {"cut", [](const fs::path& p) { fs::resize_file(p, 1000); }},
    };
    for (const auto& [label, change] : changes) {
        SCOPED_TRACE(label);
        TempTree tree;
        // Three buffers long, so the file cannot go out in a single piece of that size: the change
        // is made while more of it is to come.
        fs::path big = tree.file("top/big.bin", testing::patterned_bytes(3 * ZipStreamWriter::buffer_size, 4));
        std::optional<FolderPlan> plan = plan_folder(tree / "top", "top");
        ASSERT_TRUE(plan);
        // Offset of big.bin's descriptor: header and descriptor of the empty entry "top/" (4),
        // then the header for "top/big.bin" (11) and the data. The file is measured before the
        // change, so the planned size counts.
        std::uint64_t descriptor =
            local_header_size(4) + data_descriptor_size + local_header_size(11) + fs::file_size(big);
        std::string out;
        ChangingSink sink(out, [&, &change = change] { change(big); });
        CrcCache crcs = fresh_cache();
        EXPECT_TRUE(write_planned_range(*plan, 0, plan->length, sink, crcs));
        // All the planned data may be out by then, but no byte of the descriptor, whose CRC would
        // vouch for a mix of old and new content.
        EXPECT_LE(out.size(), descriptor);
        // A CRC over such a mix must not be kept either, or later resumes would use it.
        EXPECT_EQ(crcs.size(), 0u);
    }
}

TEST(FolderPlan, ResumesTakeCrcsFromTheCacheWithoutReadingTheFiles) {
    TempTree tree;
    fs::path file = tree.file("top/f.bin", testing::patterned_bytes(50'000, 7));
    std::optional<FolderPlan> plan = plan_folder(tree / "top", "top");
    CrcCache crcs = fresh_cache();
    std::string whole = planned_range(*plan, 0, plan->length, crcs).bytes;
    ASSERT_EQ(crcs.size(), 1u);

    // Other content behind the same size and time: only a CRC read from the file sees it.
    auto time = fs::last_write_time(file);
    tree.file("top/f.bin", testing::patterned_bytes(50'000, 8));
    fs::last_write_time(file, time);
    // Counts back from the end: the end records, then the central headers of "top/" (4) and
    // "top/f.bin" (9).
    std::uint64_t central = plan->length - archive_end_size - central_header_size(4) - central_header_size(9);
    EXPECT_TRUE(planned_range(*plan, central, plan->length, crcs).bytes == whole.substr(central));
    CrcCache cold = fresh_cache();
    // With nothing cached the file is read, its new content gives another CRC and the directory
    // differs, which proves that the comparison before did rest on the cache.
    EXPECT_FALSE(planned_range(*plan, central, plan->length, cold).bytes == whole.substr(central));
}

TEST(FolderPlan, GivesUpBeyondItsBudget) {
    TempTree tree;
    for (int i = 0; i < 5; ++i) tree.file("top/f" + std::to_string(i), "x");
    // The top folder counts too: five files make six entries, so a limit of 6 suffices and 5 does
    // not.
    EXPECT_TRUE(plan_folder(tree / "top", "top", {6, std::chrono::seconds(10)}));
    EXPECT_FALSE(plan_folder(tree / "top", "top", {5, std::chrono::seconds(10)}));
    EXPECT_FALSE(plan_folder(tree / "top", "top", {100, std::chrono::milliseconds(-1)}));
    EXPECT_FALSE(plan_folder(tree / "gone", "top"));
}

// Keeps the bytes from `keep_from` on and counts the rest.
class TailSink : public ByteSink {
public:
    // Tail and count are references, since the walk's writer owns its sink and takes it along when
    // it goes; the test reads both afterwards.
    TailSink(std::uint64_t keep_from, std::string& tail, std::uint64_t& total)
        : keep_from_(keep_from), tail_(tail), total_(total) {}
    std::error_code write(const void* data, std::size_t size) override {
        // With `keep_from_` 100 and 90 bytes counted, a piece of 30 skips 10 and keeps 20. A piece
        // wholly before the mark is skipped entirely, and past the mark nothing is skipped.
        std::uint64_t skip = total_ >= keep_from_ ? 0 : std::min<std::uint64_t>(keep_from_ - total_, size);
        tail_.append(static_cast<const char*>(data) + skip, size - skip);
        total_ += size;
        return {};
    }

private:
    std::uint64_t keep_from_;
    std::string& tail_;
    std::uint64_t& total_;
};

TEST(FolderPlan, CrossesTheZip64ThresholdsAsTheWalkDoes) {
    {
        SCOPED_TRACE("more than 65,535 entries");
        TempTree tree;
        // 66 folders of 1000 files, the folders themselves and "top/" make 66,000 + 66 + 1 =
        // 66,067 entries, beyond what the 16-bit count in a ZIP end record can hold.
        for (int folder = 0; folder < 66; ++folder) {
            fs::path dir = tree.folder("top/d" + std::to_string(folder));
            for (int i = 0; i < 1000; ++i) std::ofstream(dir / std::to_string(i));
        }
        std::string walked = walked_archive(tree / "top", "top");
        std::optional<FolderPlan> plan = plan_folder(tree / "top", "top");
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->entries.size(), 66'067u);
        CrcCache crcs = fresh_cache();
        EXPECT_TRUE(planned_range(*plan, 0, plan->length, crcs).bytes == walked);
        std::uint64_t resume = walked.size() / 2;
        EXPECT_TRUE(planned_range(*plan, resume, plan->length, crcs).bytes == walked.substr(resume));
    }
    {
        SCOPED_TRACE("entries past 4 GiB");
        TempTree tree;
        tree.file("top/a.bin", "");
        // Each of the two files stays below 4 GiB, but together they reach 4.2 GiB and push the
        // local header of c.txt past a 32-bit offset.
        fs::resize_file(tree / "top/a.bin", (std::uint64_t{21} << 30) / 10);  // 2.1 GiB of holes
        tree.file("top/b.bin", "");
        fs::resize_file(tree / "top/b.bin", (std::uint64_t{21} << 30) / 10);
        tree.file("top/c.txt", "past four GiB");
        std::optional<FolderPlan> plan = plan_folder(tree / "top", "top");
        ASSERT_TRUE(plan);
        // The archives are compared by length and by their last 600 bytes, so gigabytes need not
        // be held in memory.
        std::uint64_t keep_from = plan->length - 600, walked_total = 0, planned_total = 0;
        std::string walked_tail, planned_tail;
        {
            ZipStreamWriter writer(std::make_unique<TailSink>(keep_from, walked_tail, walked_total));
            ASSERT_FALSE(add_folder(writer, tree / "top", "top"));
            ASSERT_GT(writer.records().back().local_header_offset, std::uint64_t{0xFFFFFFFF});
            ASSERT_FALSE(writer.finish());
        }
        EXPECT_EQ(walked_total, plan->length);
        CrcCache cold = fresh_cache();
        // This sink counts from the start of the range, 1 GiB before `keep_from`, so its mark is 1
        // GiB and it keeps the same 600 bytes.
        TailSink sink(std::uint64_t{1} << 30, planned_tail, planned_total);
        // From inside the second file: its CRC needs the part before the resume read too.
        ASSERT_FALSE(write_planned_range(*plan, keep_from - (std::uint64_t{1} << 30), plan->length, sink, cold));
        // Shifts bind tighter than |, and the low bits of 1 GiB are zero, so the result is the
        // sum: 1,073,741,824 + 600.
        EXPECT_EQ(planned_total, std::uint64_t{1} << 30 | 600);
        EXPECT_TRUE(planned_tail == walked_tail);
    }
}

TEST(CrcCache, KeepsTheMostRecentlyUsedWithinItsBounds) {
    CrcCache crcs(3, 40);
    platform::FileStamp stamp{10, 20};
    crcs.store("/a", stamp, 1);
    crcs.store("/b", stamp, 2);
    crcs.store("/c", stamp, 3);
    EXPECT_EQ(crcs.find("/a", stamp), 1u);  // "/b" is now the oldest
    crcs.store("/d", stamp, 4);
    EXPECT_EQ(crcs.size(), 3u);
    EXPECT_FALSE(crcs.find("/b", stamp));
    EXPECT_EQ(crcs.find("/d", stamp), 4u);
    EXPECT_FALSE(crcs.find("/a", {10, 21}));  // another time is another file
    EXPECT_FALSE(crcs.find("/a", {11, 20}));

    crcs.store(std::string(39, 'x'), stamp, 5);  // 39 bytes of paths leave room for no other
    // 39 bytes and the 2 of "/a" would be 41, one over the bound of 40, so every older value had
    // to go.
    EXPECT_EQ(crcs.size(), 1u);
    crcs.store(std::string(41, 'y'), stamp, 6);  // longer than the bound: not kept
    EXPECT_EQ(crcs.size(), 1u);
}

TEST(CrcCache, OneCallerReadsAFileWhileTheOthersWaitForItsValue) {
    CrcCache crcs(10, 1024);
    const platform::FileStamp stamp{10, 20};
    // The steps in order: `computing` says that the first caller is reading, `waiting` that the
    // second is held up, and `release` lets the read finish.
    std::promise<void> computing, waiting, release;
    // launch::async matters: a deferred task would start at get(), and the wait for `computing`
    // would never end.
    auto first = std::async(std::launch::async, [&] {
        return crcs.find_or_compute("/f", stamp, {}, [&]() -> Result<std::uint32_t> {
            computing.set_value();
            release.get_future().wait();
            return 7u;
        });
    });
    computing.get_future().wait();
    bool told = false;
    // The check answers false to go on waiting. It may be asked many times, and a second set_value
    // would throw, so `told` lets just the first one through.
    WorkStop asking{{}, [&] {
                        if (!std::exchange(told, true)) waiting.set_value();
                        return false;
                    }};
    auto second = std::async(std::launch::async, [&] {
        return crcs.find_or_compute("/f", stamp, asking, []() -> Result<std::uint32_t> {
            ADD_FAILURE() << "read again";
            return 0u;
        });
    });
    waiting.get_future().wait();
    release.set_value();
    EXPECT_EQ(first.get().value(), 7u);
    EXPECT_EQ(second.get().value(), 7u);

    // A failed read leaves the next caller to read; a stopped waiter gives up.
    EXPECT_TRUE(crcs.find_or_compute("/g", stamp, {}, []() -> Result<std::uint32_t> {
                        return std::errc::io_error;
                    }).is_error());
    // 9 comes from this call's own read: the failure before it was not stored as a value.
    EXPECT_EQ(crcs.find_or_compute("/g", stamp, {}, []() -> Result<std::uint32_t> { return 9u; }).value(), 9u);
}

TEST(FolderPlan, CountsTheReadingThatARangeNeedsOnlyForMissingCrcs) {
    TempTree tree;
    tree.file("top/a", std::string(1000, 'a'));
    tree.file("top/b", std::string(2000, 'b'));
    tree.file("top/c", std::string(3000, 'c'));
    FolderPlan plan = plan_folder(tree / "top", "top").value();
    CrcCache crcs = fresh_cache();
    const std::uint64_t end = plan.length;
    const std::uint64_t directory = central_header_size(4) + 3 * central_header_size(5) + archive_end_size;
    // Nothing but the directory and its end is sent, so all three files must be read: 1000 + 2000
    // + 3000.
    EXPECT_EQ(crc_reading_for_range(plan, end - directory, end, crcs), 6000u);
    EXPECT_EQ(crc_reading_for_range(plan, end - 10, end, crcs), 0u);  // the end record needs no CRC
    EXPECT_EQ(crc_reading_for_range(plan, 0, end, crcs), 0u);         // every file goes by
    // From inside "b" on: "b" is read whole for its CRC, and "a" for the directory.
    const std::uint64_t inside_b = local_header_size(4) + data_descriptor_size + local_header_size(5) + 1000 +
                                   data_descriptor_size + local_header_size(5) + 500;
    // Of c's 3000 bytes none count, as the file goes by from its start and its CRC comes with the
    // sending.
    EXPECT_EQ(crc_reading_for_range(plan, inside_b, end, crcs), 1000u + 2000u);
    EXPECT_EQ(crc_reading_for_range(plan, 0, 10, crcs), 0u);  // no descriptor, no directory

    ASSERT_FALSE(planned_range(plan, 0, end, crcs).error);
    EXPECT_EQ(crc_reading_for_range(plan, end - directory, end, crcs), 0u);
}

TEST(FolderPlan, AListingLongerThanTheBudgetLeftIsNotReadOn) {
    TempTree tree;
    tree.file("top/sub/x", "x");
    for (int i = 0; i < 5; ++i) tree.file("top/f" + std::to_string(i), "x");
    // top/, f0..f4, sub/, sub/x: eight entries.
    EXPECT_TRUE(plan_folder(tree / "top", "top", {8, std::chrono::seconds(10)}));
    EXPECT_FALSE(plan_folder(tree / "top", "top", {7, std::chrono::seconds(10)}));
    // Here the budget is ample; the check that answers true stops the planning.
    EXPECT_FALSE(plan_folder(tree / "top", "top", {100, std::chrono::seconds(10)}, {{}, [] { return true; }}));
}

}  // namespace
}  // namespace dropvane

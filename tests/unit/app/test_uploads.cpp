#include "app/uploads.h"

#include <gtest/gtest.h>

namespace dropvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

UploadEntry upload(const std::string& id, const std::string& client, std::uint64_t total) {
    UploadEntry entry;
    entry.id = id;
    entry.client = client;
    entry.total = total;
    entry.part_path = "/recv/." + id + ".dropvanepart";
    return entry;
}

std::vector<std::string> ids_newest_first(const UploadTable& table) {
    std::vector<std::string> ids;
    for (const UploadEntry* entry : table.newest_first()) ids.push_back(entry->id);
    return ids;
}

// Each step changes the table; after it, which clients may begin another upload (at most
// three unfinished, two of a client) and the uploads listed. A client is its id's letter.
TEST(UploadTable, UnfinishedUploadsAreCountedByClientUntilStoredOrGivenUp) {
    enum class Action { begin, complete, store, clear_done, chunk, drop_stale };
    struct Step {
        const char* what;
        Action action;
        std::string id;
        MonotonicClock::duration at;  // after the start: of a chunk, of a look for stale uploads
        std::vector<std::string> dropped;
        bool room_for_a, room_for_b;
        std::vector<std::string> listed;
    };
    const Step steps[] = {
        {"a begins one", Action::begin, "a1", {}, {}, true, true, {"a1"}},
        {"a reaches its cap", Action::begin, "a2", {}, {}, false, true, {"a2", "a1"}},
        {"a known id again changes nothing", Action::begin, "a2", {}, {}, false, true, {"a2", "a1"}},
        {"b reaches the total cap", Action::begin, "b1", {}, {}, false, false, {"b1", "a2", "a1"}},
        {"a1 complete, not stored yet", Action::complete, "a1", {}, {}, false, false, {"b1", "a2", "a1"}},
        {"a1 stored", Action::store, "a1", {}, {}, true, true, {"b1", "a2", "a1"}},
        {"stored twice frees nothing more", Action::store, "a1", {}, {}, true, true, {"b1", "a2", "a1"}},
        {"done ones cleared", Action::clear_done, "", {}, {}, true, true, {"b1", "a2"}},
        {"b1's last chunk", Action::chunk, "b1", 0s, {}, true, true, {"b1", "a2"}},
        {"a2's, 10 s later", Action::chunk, "a2", 10s, {}, true, true, {"b1", "a2"}},
        {"b1 given up a day later", Action::drop_stale, "", 24h + 1s, {"b1"}, true, true, {"a2"}},
        {"a2 a day old too, but one look a minute", Action::drop_stale, "", 24h + 31s, {}, true, true, {"a2"}},
        {"a2 given up at the next look", Action::drop_stale, "", 24h + 61s, {"a2"}, true, true, {}},
    };
    const LoadCaps caps{.unfinished_uploads = 3, .unfinished_uploads_per_client = 2};
    const auto start = MonotonicClock::time_point{} + 48h;
    UploadTable table;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        switch (step.action) {
        case Action::begin: table.begin(upload(step.id, step.id.substr(0, 1), 5)); break;
        case Action::complete: EXPECT_TRUE(table.cover(step.id, 0, 5)); break;
        case Action::store: table.stored(step.id, "/recv/" + step.id + ".bin"); break;
        case Action::clear_done: table.clear_done(); break;
        case Action::chunk: table.note_chunk(step.id, start + step.at); break;
        case Action::drop_stale: {
            std::vector<fs::path> parts;
            for (const std::string& id : step.dropped) parts.push_back("/recv/." + id + ".dropvanepart");
            EXPECT_EQ(table.drop_stale(start + step.at), parts);
            break;
        }
        }
        EXPECT_EQ(table.room_for("a", caps), step.room_for_a);
        EXPECT_EQ(table.room_for("b", caps), step.room_for_b);
        EXPECT_EQ(ids_newest_first(table), step.listed);
    }
    // Every count was given back: two of a client fit again.
    table.begin(upload("a3", "a", 5));
    EXPECT_TRUE(table.room_for("a", caps));
}

// The bytes held count each byte once; the page also counts the bytes of chunks under way,
// never past the total.
TEST(UploadTable, HeldBytesAndBytesOnTheirWay) {
    struct Step {
        const char* what;
        std::uint64_t arriving;  // bytes a chunk stores into the part file
        bool ends;               // the chunk ends: its bytes are settled and its range covered
        std::uint64_t first, end;
        std::uint64_t got, shown;
        bool complete;
    };
    const Step steps[] = {
        {"a chunk under way", 30, false, 0, 30, 0, 30, false},
        {"it ends", 0, true, 0, 30, 30, 30, false},
        {"the same chunk again, under way", 30, false, 0, 30, 30, 60, false},
        {"it ends: held once", 0, true, 0, 30, 30, 30, false},
        {"a chunk that fails after 10 bytes: nothing covered", 10, true, 30, 30, 30, 30, false},
        {"the rest, under way", 70, false, 30, 100, 30, 100, false},
        {"a repeat beside it", 50, false, 0, 50, 30, 100, false},
        {"both end (the repeat's bytes are held already)", 0, true, 30, 100, 100, 100, true},
    };
    UploadTable table;
    table.begin(upload("u", "a", 100));
    std::uint64_t arriving = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        *table.find("u")->arrived += step.arriving;
        arriving += step.arriving;
        bool complete = false;
        if (step.ends) {
            table.settle("u", arriving, MonotonicClock::now());
            arriving = 0;
            complete = table.cover("u", step.first, step.end);
        }
        const UploadEntry& entry = *table.find("u");
        EXPECT_EQ(entry.got, step.got);
        EXPECT_EQ(entry.got_with_arriving(), step.shown);
        EXPECT_EQ(complete, step.complete);
    }
}

// Room taken and not yet written counts against the disk's spare bytes, the client's
// budget and everyone's, until the bytes come or the upload ends. A client is its id's letter.
TEST(UploadTable, RoomTakenAheadOfTheBytesIsBudgeted) {
    struct Step {
        const char* what;
        std::string id;
        std::uint64_t reserve_to;  // else the range [first, end) is written
        std::uint64_t first, end;
        std::uint64_t spare;
        Reservation expected;
    };
    const Step steps[] = {
        {"a1's first chunk", "a1", 40, 0, 0, 1000, Reservation::taken},
        {"room it holds already costs nothing", "a1", 30, 0, 0, 0, Reservation::taken},
        {"a2 past the client's budget of 100", "a2", 61, 0, 0, 1000, Reservation::over_budget},
        {"a2 within it", "a2", 60, 0, 0, 1000, Reservation::taken},
        {"b1 past the disk: 100 taken, 50 spare", "b1", 10, 0, 0, 50, Reservation::no_space},
        {"b1 past everyone's budget of 150", "b1", 51, 0, 0, 1000, Reservation::over_budget},
        {"a1's bytes come", "a1", 0, 0, 40, 0, Reservation::taken},
        {"which frees room for b1", "b1", 90, 0, 0, 1000, Reservation::taken},
        {"a chunk far ahead takes the gap before it", "a1", 81, 0, 0, 1000, Reservation::over_budget},
        {"a2 stored: its room is given back", "a2", 0, 0, 60, 0, Reservation::taken},
        {"so a1 may leap ahead", "a1", 80, 0, 0, 1000, Reservation::taken},
    };
    const LoadCaps caps{.unwritten_bytes = 150, .unwritten_bytes_per_client = 100};
    UploadTable table;
    table.begin(upload("a1", "a", 100));
    table.begin(upload("a2", "a", 60));
    table.begin(upload("b1", "b", 100));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.reserve_to) {
            EXPECT_EQ(table.reserve(step.id, step.reserve_to, step.spare, caps), step.expected);
        } else if (table.cover(step.id, step.first, step.end)) {
            table.stored(step.id, "/recv/" + step.id + ".bin");
        }
    }
    // Every byte written or given back: all of everyone's budget is free again.
    EXPECT_FALSE(table.cover("a1", 0, 80));
    table.forget("b1");
    EXPECT_EQ(table.reserve("a1", 100, 1000, caps), Reservation::taken);
    table.begin(upload("c1", "c", 100));
    EXPECT_EQ(table.reserve("c1", 100, 1000, caps), Reservation::taken);
    EXPECT_EQ(ids_newest_first(table), (std::vector<std::string>{"c1", "a2", "a1"}));
}

// Finished uploads stay within their cap, the phone that holds the most giving up its
// oldest first; uploads under way are never forgotten for it.
TEST(UploadTable, FinishedUploadsAreKeptWithinTheirCap) {
    UploadTable table;
    auto finish = [&](const std::string& id, const std::string& client) {
        table.begin(upload(id, client, 1));
        table.cover(id, 0, 1);
        table.stored(id, "/recv/" + id + ".bin");
    };
    table.begin(upload("under0way", "f", 5));
    finish("q0", "q");
    for (std::size_t i = 0; i < kept_finished_uploads + 20; ++i) finish("f" + std::to_string(i), "f");
    finish("q1", "q");
    std::vector<std::string> listed = ids_newest_first(table);
    EXPECT_EQ(listed.size(), kept_finished_uploads + 1);
    EXPECT_NE(table.find("under0way"), nullptr);
    EXPECT_NE(table.find("q0"), nullptr);
    EXPECT_EQ(table.find("f21"), nullptr);  // q1 took the room of one more
    EXPECT_NE(table.find("f22"), nullptr);
    EXPECT_EQ(listed.front(), "q1");
    table.clear_done();
    EXPECT_EQ(ids_newest_first(table), (std::vector<std::string>{"under0way"}));
}

TEST(CoverRange, CountsEachByteOnce) {
    struct Step {
        std::uint64_t first, end, added;
    };
    const Step steps[] = {
        {0, 10, 10},  {0, 10, 0},                 // the same chunk again
        {5, 15, 5},                               // overlapping
        {20, 30, 10}, {40, 50, 10}, {12, 12, 0},  // empty
        {15, 20, 5},                              // closes a gap; touching ranges merge
        {25, 45, 10},                             // spans a gap between two ranges
        {0, 50, 0},
    };
    ByteRanges covered;
    for (const auto& step : steps) {
        EXPECT_EQ(cover_range(covered, step.first, step.end), step.added) << step.first << "-" << step.end;
    }
    EXPECT_EQ(covered, (ByteRanges{{0, 50}}));

    ByteRanges holes{{0, 10}, {20, 30}, {40, 50}};
    EXPECT_EQ(cover_range(holes, 5, 45), 20u);
    EXPECT_EQ(holes, (ByteRanges{{0, 50}}));
}

}  // namespace
}  // namespace dropvane

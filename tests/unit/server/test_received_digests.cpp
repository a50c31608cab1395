/*
 * Checks that received files get their SHA-256 digest in the background. A test enters a file in
 * the inbox, hands its id and path to ReceivedDigests, and then polls the shared state until the
 * digest appears. The last test leaves both steps to the server, which gets the same
 * ReceivedDigests through its context. As files are handled in the order they were added, the
 * digest of the last one tells that the earlier ones are done.
 */
#include "server/received_digests.h"

#include <gtest/gtest.h>

#include <fstream>

#include "loopback_server.h"
#include "tests/unit/eventually.h"
#include "tests/unit/temp_dir.h"

namespace dropvane {
namespace {
namespace fs = std::filesystem;

// Tells three cases apart: an empty string while the entry has no digest, "(gone)" when the inbox
// no longer has the entry, and otherwise the digest. The string is copied out under the lock.
std::string digest_of(const SharedState& state, std::uint64_t id) {
    return state->with_lock([&](AppState& s) {
        const Received* entry = find_received(s.inbox, id);
        return entry ? entry->sha256 : std::string("(gone)");
    });
}

// Only makes the inbox entry and returns its id. Writing the file and queueing it for a digest is
// left to the caller.
std::uint64_t receive(const SharedState& state, const fs::path& path) {
    return state->with_lock([&](AppState& s) {
        Received entry;
        entry.client = "phone";
        entry.path = path;
        return add_received(s.inbox, entry);
    });
}

// The standard's own examples, and a file that is missing between two that are not: the
// queue goes on past it, and it is left without a digest.
TEST(ReceivedDigests, EachFileGetsItsDigestInTurn) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        const char* sha256;  // empty: the file is gone before its turn
    };
    const std::vector<Case> cases = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"gone", "", ""},
        {"million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    auto state = std::make_shared<Locked<AppState>>();
    std::vector<std::uint64_t> ids;
    {
        ReceivedDigests digests(state);
        for (const Case& c : cases) {
            fs::path path = dir.path() / c.name;
            // The file without an expected digest is never written, so opening it fails when its
            // turn comes.
            if (*c.sha256) std::ofstream(path, std::ios::binary) << c.content;
            ids.push_back(receive(state, path));
            digests.add(ids.back(), path);
        }
        // The last case must be one that gets a digest. Waiting for it also covers the missing
        // file before it, whose empty digest would otherwise look the same as one not yet handled.
        ASSERT_TRUE(eventually([&] { return !digest_of(state, ids.back()).empty(); }));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(digest_of(state, ids[i]), cases[i].sha256) << cases[i].name;
}

// A digest of an entry the inbox forgot meanwhile (the user cleared it) is dropped.
TEST(ReceivedDigests, AnEntryClearedMeanwhileStaysCleared) {
    TempDir dir;
    fs::path first = dir.path() / "first", second = dir.path() / "second";
    std::ofstream(first) << "one";
    std::ofstream(second) << "abc";
    auto state = std::make_shared<Locked<AppState>>();
    ReceivedDigests digests(state);
    std::uint64_t cleared = receive(state, first);
    // The id stays in hand while its entry is gone, and the file itself is still there, so only
    // the missing entry can keep the digest from being stored.
    state->with_lock([](AppState& s) { forget_received(s.inbox); });
    std::uint64_t kept = receive(state, second);
    // Queued before the kept one: once that has its digest, this one has had its turn as well.
    digests.add(cleared, first);
    digests.add(kept, second);
    ASSERT_TRUE(eventually([&] { return !digest_of(state, kept).empty(); }));
    EXPECT_EQ(digest_of(state, kept), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digest_of(state, cleared), "(gone)");
    // The late digest must not bring the cleared entry back.
    EXPECT_EQ(state->with_lock([](AppState& s) { return s.inbox.received.size(); }), 1u);
}

// Through the server: the file a phone's chunks complete gets the digest of its bytes.
TEST(ReceivedDigests, AnUploadCompletedThroughTheServer) {
    TempDir dir;
    auto state = std::make_shared<Locked<AppState>>();
    state->with_lock([&](AppState& s) {
        s.token = "Tok3nForTests";
        s.recv_dir = dir.path() / "recv";
    });
    auto digests = std::make_shared<ReceivedDigests>(state);
    testing::LoopbackServer server(ServerContext{state, std::make_shared<SharedEventLoop>(), {}, nullptr, digests});
    // The chunks arrive in reverse, "bc" at 1 and then "a" at 0, so the second completes the file.
    // The digest must be that of "abc", not of the bytes in the order they came.
    for (auto [offset, body] : {std::pair{1, std::string("bc")}, std::pair{0, std::string("a")}}) {
        auto answer = server.fetch(http::verb::post, "/Tok3nForTests/up?u=abc1&o=" + std::to_string(offset) + "&t=3", body,
                                   {{"X-Name", "abc.txt"}});
        ASSERT_EQ(answer.result_int(), 200) << answer.body();
    }
    // Relies on the inbox entry being there as soon as the completing chunk is answered; at would
    // throw otherwise.
    std::uint64_t id = state->with_lock([](AppState& s) { return s.inbox.received.at(0).id; });
    ASSERT_TRUE(eventually([&] { return !digest_of(state, id).empty(); }));
    EXPECT_EQ(digest_of(state, id), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace dropvane

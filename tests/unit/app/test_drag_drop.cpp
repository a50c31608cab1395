/*
 * Tests how on_drag_drop() turns drag events into shared items and page scripts. A drop adds its
 * paths to the shared state, passes folders to an optional counting callback and posts a script to
 * the event loop. RecordingLoop takes the loop's place and looks at the same state as the handler,
 * so a test sees each script together with the number of items present when it was posted.
 */
#include "app/drag_drop.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/settings.h"
#include "tests/unit/symlinks.h"
#include "tests/unit/temp_dir.h"

namespace dropvane {
namespace {
namespace fs = std::filesystem;

// Records what is posted, with the number of shared items at that moment.
struct RecordingLoop : EventLoop {
    // Null until SetUp fills it in; post_event reads through it, so it must be set before the
    // first event.
    SharedState state;
    bool ended = false;
    std::vector<std::pair<std::string, std::size_t>> scripts;

    // Returning false tells the handler that the loop has ended. Nothing is recorded then.
    bool post_event(UserEvent event) override {
        if (ended) return false;
        std::size_t items = state->with_lock([](AppState& s) { return s.items.size(); });
        scripts.emplace_back(std::get<Script>(event).text, items);
        return true;
    }
};

class DragDropTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root / "folder");
        // Each file contains its own name, so its size is known: "one.txt" has 7 bytes, which a
        // test below relies on.
        for (const char* name : {"one.txt", "two.txt", "three.txt"}) std::ofstream(root / name) << name;
        loop.state = state;
    }

    bool send(DragEvent::Kind kind, std::vector<fs::path> paths = {}) {
        return on_drag_drop(state, loop, {kind, std::move(paths)});
    }

    // Declared before root, which is initialised from it.
    TempDir temp;
    const fs::path root = temp.path();
    SharedState state = std::make_shared<Locked<AppState>>();
    RecordingLoop loop;
};

TEST_F(DragDropTest, EveryEventIsHandledAndShownInOrder) {
    EXPECT_TRUE(send(DragEvent::Kind::enter));
    EXPECT_TRUE(send(DragEvent::Kind::over));
    EXPECT_TRUE(send(DragEvent::Kind::leave));
    EXPECT_TRUE(send(DragEvent::Kind::enter));
    EXPECT_TRUE(send(DragEvent::Kind::drop, {root / "one.txt"}));
    using Posted = std::vector<std::pair<std::string, std::size_t>>;
    // Five events give four scripts, because "over" is handled but posts nothing.
    EXPECT_EQ(loop.scripts, (Posted{{"dragHL(true)", 0},
                                    {"dragHL(false)", 0},
                                    {"dragHL(true)", 0},
                                    {"dragHL(false);showSend();refresh()", 1}}));  // posted after the item is in
}

TEST_F(DragDropTest, DropAddsReadableNewPathsWithConsecutiveIds) {
    // Shared beforehand, so that the spelling with "." in the next drop must be recognised as the
    // same file.
    send(DragEvent::Kind::drop, {root / "three.txt"});
    SYMLINK_OR_SKIP(root / "folder", root / "link-to-folder");
    std::vector<std::pair<std::uint32_t, fs::path>> counted;
    on_drag_drop(state, loop,
                 {DragEvent::Kind::drop,
                  {root / "one.txt", root / "vanished.txt", root / "two.txt", root / "." / "three.txt",
                   root / "link-to-folder"}},
                 [&](std::uint32_t id, const fs::path& path) { counted.emplace_back(id, path); });

    auto items = state->with_lock([](AppState& s) { return s.items; });
    ASSERT_EQ(items.size(), 4u);
    // Skipped paths use up no id: vanished.txt and the repeated three.txt lie between the others,
    // yet the ids run 1, 2, 3, 4.
    const std::pair<std::string, std::uint32_t> expected[] = {
        {"three.txt", 1}, {"one.txt", 2}, {"two.txt", 3}, {"link-to-folder", 4}};
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].name, expected[i].first);
        EXPECT_EQ(items[i].id, expected[i].second);
    }
    EXPECT_EQ(items[1].size, 7u);
    // A link to a folder counts as a folder but keeps its own name. It is also the only path
    // handed to the counting callback, under the path that was dropped and not its target.
    EXPECT_TRUE(items[3].dir);
    EXPECT_EQ(counted, (std::vector<std::pair<std::uint32_t, fs::path>>{{4, root / "link-to-folder"}}));
    EXPECT_EQ(loop.scripts.back().first, "dragHL(false);showSend();refresh()");
}

TEST_F(DragDropTest, DropOfNothingNewStillLeavesHighlight) {
    send(DragEvent::Kind::drop, {root / "one.txt"});
    send(DragEvent::Kind::drop, {root / "one.txt", root / "vanished.txt"});
    send(DragEvent::Kind::drop, {});
    EXPECT_EQ(state->with_lock([](AppState& s) { return s.items.size(); }), 1u);
    // All three drops post the script, even the empty one; without it the page would stay
    // highlighted.
    ASSERT_EQ(loop.scripts.size(), 3u);
    for (const auto& [script, items] : loop.scripts) EXPECT_EQ(script, "dragHL(false);showSend();refresh()");
}

TEST_F(DragDropTest, ClosedLoopStillAddsDrop) {
    // The loop now turns every script down, but the drop must still add its item and report the
    // event as handled.
    loop.ended = true;
    EXPECT_TRUE(send(DragEvent::Kind::drop, {root / "two.txt"}));
    EXPECT_EQ(state->with_lock([](AppState& s) { return s.items.size(); }), 1u);
    EXPECT_TRUE(loop.scripts.empty());
}

}  // namespace
}  // namespace dropvane

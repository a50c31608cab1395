// POSIX only: sets the environment with setenv.
#include "app/pick.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <future>

#include "app/settings.h"
#include "tests/unit/read_file.h"
#include "tests/unit/temp_dir.h"

namespace dropvane {
namespace {
namespace fs = std::filesystem;

// A temporary folder that is also the data folder's parent (LOCALAPPDATA), holding one
// file and one folder to pick.
class PickTest : public ::testing::Test {
protected:
    // The last argument of setenv makes it overwrite, so each test gets its own data folder even
    // after a test that pointed LOCALAPPDATA elsewhere. The receive folder starts at a known
    // value, so that a test can tell whether a pick changed it.
    void SetUp() override {
        fs::create_directories(root / "appdata");
        fs::create_directories(root / "photos");
        std::ofstream(root / "a.txt") << "hello";
        std::ofstream(root / "b.txt") << "hi";
        ::setenv("LOCALAPPDATA", (root / "appdata").c_str(), 1);
        state->with_lock([&](AppState& s) { s.recv_dir = root / "old-recv"; });
    }

    // Runs handle_pick with a dialog that answers `answer`; returns the dialogs shown and the scripts run.
    std::pair<std::vector<DialogRequest>, std::vector<std::string>> pick(std::string_view kind,
                                                                         std::vector<fs::path> answer) {
        // Both callbacks refer to these locals, so they may run only while handle_pick does.
        std::vector<DialogRequest> dialogs;
        std::vector<std::string> scripts;
        handle_pick(
            state, kind,
            [&](const DialogRequest& request) {
                // Another thread must be able to take the state's lock while the dialog is open.
                lock_takers.push_back(std::async(std::launch::async, [&] { state->with_lock([](AppState&) {}); }));
                // If handle_pick held the lock here, the other thread would still be waiting after
                // five seconds and this check would fail. The callback then returns, so the lock
                // can be released and the thread can finish.
                EXPECT_EQ(lock_takers.back().wait_for(std::chrono::seconds(5)), std::future_status::ready);
                dialogs.push_back(request);
                return answer;
            },
            [&](std::string_view script) { scripts.emplace_back(script); });
        return {dialogs, scripts};
    }

    // Gives "name#id" for each item, so that one comparison checks names, ids and order.
    std::vector<std::string> item_names() {
        return state->with_lock([](AppState& s) {
            std::vector<std::string> names;
            for (const ShareItem& item : s.items) names.push_back(item.name + "#" + std::to_string(item.id));
            return names;
        });
    }

    TempDir temp;
    const fs::path root = temp.path();
    SharedState state = std::make_shared<Locked<AppState>>();
    // The future from std::async waits for its thread when destroyed, so one local to the dialog
    // callback would block there for good. Declared after state, the futures are also destroyed
    // first, while the state their threads use still exists.
    std::vector<std::future<void>> lock_takers;  // outlive each pick, so a held lock fails instead of hanging
};

TEST_F(PickTest, TitleAndDialogFollowKindAndLanguage) {
    struct Case {
        std::string lang, kind;
        DialogRequest::Kind dialog;
        std::string title;
    };
    const Case cases[] = {
        {"vi", "files", DialogRequest::Kind::open_files, "Chọn file để gửi"},
        {"en", "files", DialogRequest::Kind::open_files, "Choose files to send"},
        {"vi", "dir", DialogRequest::Kind::choose_folder, "Chọn thư mục để gửi"},
        {"en", "dir", DialogRequest::Kind::choose_folder, "Choose a folder to send"},
        {"vi", "recv", DialogRequest::Kind::choose_folder, "Chọn nơi lưu file nhận"},
        {"en", "recv", DialogRequest::Kind::choose_folder, "Choose where to save received files"},
        // Only exactly "en" is English.
        {"EN", "recv", DialogRequest::Kind::choose_folder, "Chọn nơi lưu file nhận"},
        {"", "files", DialogRequest::Kind::open_files, "Chọn file để gửi"},
    };
    // The empty answer stands for a cancelled dialog. No case shares anything, and the list is
    // still empty after the loop.
    for (const Case& c : cases) {
        state->with_lock([&](AppState& s) { s.lang = c.lang; });
        auto [dialogs, scripts] = pick(c.kind, {});
        // An ASSERT, because the lines below read dialogs[0].
        ASSERT_EQ(dialogs.size(), 1u) << c.kind;
        EXPECT_EQ(dialogs[0].kind, c.dialog) << c.kind << " " << c.lang;
        EXPECT_EQ(dialogs[0].title, c.title) << c.kind << " " << c.lang;
        EXPECT_EQ(scripts, std::vector<std::string>{"refresh()"});
    }
    EXPECT_TRUE(item_names().empty());
}

TEST_F(PickTest, UnknownKindShowsNoDialogButRefreshes) {
    // Kinds are matched exactly, so "RECV" is not "recv". The answer given here is never asked
    // for, and the page is refreshed all the same.
    auto [dialogs, scripts] = pick("RECV", {root / "a.txt"});
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(scripts, std::vector<std::string>{"refresh()"});
    EXPECT_TRUE(item_names().empty());
}

TEST_F(PickTest, ConfirmedFilesAreSharedInDialogOrderSkippingUnreadableAndDuplicates) {
    // Shared first, so that b.txt in the next answer is a duplicate.
    pick("files", {root / "b.txt"});
    auto [dialogs, scripts] = pick("files", {root / "a.txt", root / "gone.txt", root / "b.txt", root / "photos"});
    // The missing file and the duplicate use up no id, so a.txt gets 2 and photos gets 3. A folder
    // in the answer to a file dialog is shared as well.
    EXPECT_EQ(item_names(), (std::vector<std::string>{"b.txt#1", "a.txt#2", "photos#3"}));
    EXPECT_EQ(scripts, std::vector<std::string>{"refresh()"});
}

TEST_F(PickTest, ConfirmedFolderIsSharedAndCounted) {
    std::vector<std::pair<std::uint32_t, fs::path>> counted;
    // Calls handle_pick directly, because the pick() helper passes no counting callback.
    handle_pick(
        state, "dir", [&](const DialogRequest&) { return std::vector<fs::path>{root / "photos"}; },
        [](std::string_view) {}, [&](std::uint32_t id, const fs::path& path) { counted.emplace_back(id, path); });
    auto items = state->with_lock([](AppState& s) { return s.items; });
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].dir);
    // Sharing a folder leaves its size unset and hands its id and path to the callback. The
    // callback here only records them, so the size stays empty.
    EXPECT_EQ(items[0].size, std::nullopt) << "not counted yet";
    EXPECT_EQ(counted, (std::vector<std::pair<std::uint32_t, fs::path>>{{1, root / "photos"}}));
}

TEST_F(PickTest, ConfirmedReceiveFolderIsUsedAndStored) {
    fs::path chosen = root / "Tải về";  // need not exist yet; nothing is created in it
    auto [dialogs, scripts] = pick("recv", {chosen});
    EXPECT_EQ(state->with_lock([](AppState& s) { return s.recv_dir; }), chosen);
    // SetUp makes only "appdata", so storing the choice has to create the "Dropvane" folder as
    // well. The file holds the bare path and nothing else.
    EXPECT_EQ(read_file(root / "appdata" / "Dropvane" / "recv.txt"), chosen.string());
    // Reading it back through the loader shows that a name with a space and non-ASCII letters
    // survives the round trip.
    EXPECT_EQ(load_recv_dir(root / "appdata" / "Dropvane"), chosen);
    EXPECT_FALSE(fs::exists(chosen));
    EXPECT_EQ(scripts, std::vector<std::string>{"refresh()"});
    EXPECT_TRUE(item_names().empty());
}

TEST_F(PickTest, ReceiveFolderAppliesEvenWhenItCannotBeStored) {
    // The data folder's place is taken by a file, so "recv.txt" cannot be written.
    std::ofstream(root / "blocked") << "";
    ::setenv("LOCALAPPDATA", (root / "blocked").c_str(), 1);
    // This folder differs from the one set in SetUp, so the check below passes only if the choice
    // was applied despite the failed write.
    pick("recv", {root / "photos"});
    EXPECT_EQ(state->with_lock([](AppState& s) { return s.recv_dir; }), root / "photos");
}

TEST_F(PickTest, CancelChangesNothing) {
    // For each kind the dialog is shown and the page refreshed once, but an empty answer must
    // leave the items and the receive folder as they were.
    for (std::string kind : {"files", "dir", "recv"}) {
        auto [dialogs, scripts] = pick(kind, {});
        EXPECT_EQ(dialogs.size(), 1u) << kind;
        EXPECT_EQ(scripts, std::vector<std::string>{"refresh()"}) << kind;
    }
    EXPECT_TRUE(item_names().empty());
    EXPECT_EQ(state->with_lock([](AppState& s) { return s.recv_dir; }), root / "old-recv");
    // A cancelled pick must not write the old folder to the file either.
    EXPECT_FALSE(fs::exists(root / "appdata" / "Dropvane" / "recv.txt"));
}

}  // namespace
}  // namespace dropvane

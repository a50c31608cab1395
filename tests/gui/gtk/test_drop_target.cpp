/*
 * Drags a list of URIs with real pointer events from a GTK button onto a web view, and checks what
 * the drop adds to the shared state and which scripts it posts to the page. The fixture connects
 * attach_drop_target to on_drag_drop with a recording event loop, so the scripts are kept as text
 * and not run. Each test fills offered_uris, calls drag_to, then reads the shared items and the
 * scripts. The count of finished loads and the page's address show whether the web view navigated
 * to the dropped data by itself.
 */
#include "gui/gtk/drop_target.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/settings.h"
#include "gtk_testing.h"
#include "gui/gtk/gobject_ptr.h"
#include "gui/gtk/web_view.h"
#include "tests/unit/temp_dir.h"

namespace dropvane::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct RecordingLoop : EventLoop {
    std::vector<std::string> scripts;
    // std::get throws for an event that is not a Script, so an unexpected kind of event fails the
    // test and is not passed over.
    bool post_event(UserEvent event) override {
        scripts.push_back(std::get<Script>(event).text);
        return true;
    }
};

// A web view on a page of its own, taken over by the drop target, and a button beside it
// that drags a "text/uri-list". Without a window manager the windows stay where they are put.
class DropTargetTest : public ::testing::Test {
protected:
    // The source window spans x 0 to 200 and the target x 300 to 700, which leaves a gap between
    // them that drag_to crosses.
    static constexpr int source_x = 0, target_x = 300;

    void SetUp() override {
        REQUIRE_DISPLAY();
        fs::create_directories(root / "profile");

        target = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_move(target, target_x, 0);
        gtk_window_set_default_size(target, 400, 300);
        web_view = create_web_view(root / "profile");
        gtk_container_add(GTK_CONTAINER(target), GTK_WIDGET(web_view));
        // Counts finished loads in loads_finished, which must stay at 1 after the fixture's own
        // page has loaded.
        g_signal_connect(web_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, int* count) {
                             if (event == WEBKIT_LOAD_FINISHED) ++*count;
                         }),
                         &loads_finished);
        attach_drop_target(GTK_WIDGET(web_view),
                           [this](const DragEvent& event) { on_drag_drop(state, loop, event); });
        webkit_web_view_load_html(web_view, "<body style='background:#eee'><h1>Drop here</h1></body>",
                                  "http://127.0.0.1:9/page/");

        source = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_move(source, source_x, 0);
        gtk_window_set_default_size(source, 200, 200);
        GtkWidget* button = gtk_button_new_with_label("drag me");
        gtk_container_add(GTK_CONTAINER(source), button);
        GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_uri_targets(targets, 0);
        // No targets are given here; the URI targets are set from the list on the next line.
        gtk_drag_source_set(button, GDK_BUTTON1_MASK, nullptr, 0, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE));
        gtk_drag_source_set_target_list(button, targets);
        gtk_target_list_unref(targets);
        g_signal_connect(button, "drag-data-get",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                                        std::vector<std::string>* uris) {
                             // GTK wants a null-terminated array of C strings. The pointers borrow
                             // from offered_uris, which outlives the call.
                             std::vector<gchar*> list;
                             for (auto& uri : *uris) list.push_back(uri.data());
                             list.push_back(nullptr);
                             gtk_selection_data_set_uris(data, list.data());
                         }),
                         &offered_uris);

        gtk_widget_show_all(GTK_WIDGET(target));
        gtk_widget_show_all(GTK_WIDGET(source));
        // The drag must not start before the page is there, or its own load could be counted as
        // one caused by the drop.
        ASSERT_TRUE(iterate_until([&] { return loads_finished == 1; }, 30s)) << "the page did not load";
        iterate_for(300ms);
        page_uri = webkit_web_view_get_uri(web_view);
    }

    void TearDown() override {
        if (target) gtk_widget_destroy(GTK_WIDGET(target));
        if (source) gtk_widget_destroy(GTK_WIDGET(source));
        iterate_for(50ms);
    }

    fs::path make_file(const std::string& name) {
        std::ofstream(root / name) << name;
        return root / name;
    }

    static std::string uri_of(const fs::path& path) {
        GText uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
        return uri.get();
    }

    // Presses on the button, moves onto the web view, and releases at `release_x`.
    void drag_to(int release_x) {
        // The press at (100, 100) lands on the button, and the short move to (110, 105) passes
        // GTK's default drag threshold of 8 pixels. Then (200, 110) lies just outside the source
        // window, and 450 and 460 are over the web view. The pauses let GTK handle each motion
        // before the next.
        std::string command = "xdotool mousemove 100 100 mousedown 1 sleep 0.2 mousemove 110 105 sleep 0.2 "
                              "mousemove 200 110 sleep 0.2 mousemove 450 150 sleep 0.3 mousemove 460 155 sleep 0.3 "
                              "mousemove " + std::to_string(release_x) + " 150 sleep 0.3 mouseup 1";
        // Source and target both live in this process, so the main loop has to run while xdotool
        // moves the pointer.
        ASSERT_EQ(run_while_iterating(command), 0);
        iterate_for(500ms);  // the drop's data and a leave, if one is to come
    }

    // Copies id and name out under the lock, as in "2 bản ghi 2.txt", so that tests compare plain
    // strings.
    std::vector<std::string> shared_items() {
        return state->with_lock([](AppState& s) {
            std::vector<std::string> names;
            for (const ShareItem& item : s.items) names.push_back(std::to_string(item.id) + " " + item.name);
            return names;
        });
    }

    // Members are built in this order: root reads temp's path, so temp has to come first.
    TempDir temp;
    const fs::path root = temp.path();
    SharedState state = std::make_shared<Locked<AppState>>();
    RecordingLoop loop;
    GtkWindow* target = nullptr;
    GtkWindow* source = nullptr;
    WebKitWebView* web_view = nullptr;
    int loads_finished = 0;
    std::string page_uri;
    std::vector<std::string> offered_uris;
};

TEST_F(DropTargetTest, DroppedLocalFilesAreSharedAndThePageStays) {
    fs::path one = make_file("one.txt"), two = make_file("bản ghi 2.txt"), three = make_file("three.txt");
    fs::path vanished = make_file("vanished.txt"), remote = make_file("remote.txt");
    // one.txt is shared beforehand and takes id 1, so the drop offers it a second time.
    add_paths(state, {one});
    // Neither a web address nor a file on another host is a path here, even where the same path exists.
    offered_uris = {uri_of(one), uri_of(two), uri_of(vanished), "http://127.0.0.1:9/not-a-file",
                    "file://elsewhere.example" + remote.string(), uri_of(three), uri_of(two)};
    // The URI was made while the file existed; by the time of the drop it names nothing.
    fs::remove(vanished);

    drag_to(460);

    // Of the seven URIs, one.txt is already shared, the vanished, web and remote ones are skipped,
    // and the second bản ghi 2.txt is a repeat. The two that remain take ids 2 and 3, so the
    // skipped entries use up no ids.
    EXPECT_EQ(shared_items(), (std::vector<std::string>{"1 one.txt", "2 bản ghi 2.txt", "3 three.txt"}));
    // Several motions over the view give a single highlight, and the drop gives one script that
    // ends it and refreshes.
    EXPECT_EQ(loop.scripts, (std::vector<std::string>{"dragHL(true)", "dragHL(false);showSend();refresh()"}));
    EXPECT_EQ(webkit_web_view_get_uri(web_view), page_uri);
    EXPECT_EQ(loads_finished, 1) << "the drop made the web view load something";
}

TEST_F(DropTargetTest, DragThatLeavesAgainOnlyHighlightsAndUnhighlights) {
    offered_uris = {uri_of(make_file("one.txt"))};
    drag_to(100);  // released back over the source, outside the web view

    EXPECT_TRUE(shared_items().empty());
    EXPECT_EQ(loop.scripts, (std::vector<std::string>{"dragHL(true)", "dragHL(false)"}));
    EXPECT_EQ(loads_finished, 1);
}

}  // namespace
}  // namespace dropvane::gui

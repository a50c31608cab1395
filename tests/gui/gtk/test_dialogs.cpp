#include "gui/gtk/dialogs.h"

#include <gtest/gtest.h>
// After gtest: the X11 headers define macros that clash with its names.
#include <gdk/gdkx.h>

#include <fstream>

#include "app/settings.h"
#include "gtk_testing.h"
#include "tests/unit/read_file.h"
#include "tests/unit/temp_dir.h"

namespace dropvane::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The real dialogs, answered through the keyboard: a typed location and Return, or Escape.
class NativeDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        fs::create_directories(root / "Ảnh");
        std::ofstream(root / "note.txt") << "note";
        owner = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_default_size(owner, 300, 200);
        gtk_widget_show_all(GTK_WIDGET(owner));
        iterate_for(200ms);
    }

    void TearDown() override {
        if (owner) gtk_widget_destroy(GTK_WIDGET(owner));
    }

    // Shows the dialog while a helper finds it by its exact title, notes its properties,
    // and then enters `answer` as the location, or cancels when it is empty.
    std::vector<fs::path> answer_dialog(const DialogRequest& request, const std::string& answer) {
        fs::path report = root / "report.txt";
        // The location is pasted (typed letters race the entry's completion), in the folder
        // view: the recent-files view that the dialog may open with takes no typed folder.
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), answer.c_str(), -1);
        std::string keys = answer.empty()
                               ? "xdotool key Escape"
                               : "xdotool key alt+Home sleep 0.5 key ctrl+l sleep 0.3 key ctrl+v sleep 1 key Return";
        std::string script = "id=$(timeout 20 xdotool search --sync --name '^" + request.title + "$' | head -1) && "
                             "xprop -id $id WM_TRANSIENT_FOR _NET_WM_STATE > '" + report.string() + "' && "
                             "xdotool mousemove --window $id 40 40 sleep 0.5 && " + keys;
        std::atomic<int> status{-1};
        std::thread helper([&] { status = std::system(script.c_str()); });
        std::vector<fs::path> chosen = show_native_dialog(owner, request);
        helper.join();
        EXPECT_EQ(status, 0) << script;
        std::string properties = read_file(report);
        char owner_id[32];
        std::snprintf(owner_id, sizeof owner_id, "0x%lx", gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(owner))));
        EXPECT_NE(properties.find(std::string("WM_TRANSIENT_FOR(WINDOW): window id # ") + owner_id), std::string::npos)
            << properties;
        EXPECT_NE(properties.find("_NET_WM_STATE_MODAL"), std::string::npos) << properties;
        return chosen;
    }

    TempDir temp;
    const fs::path root = temp.path();
    GtkWindow* owner = nullptr;
};

TEST_F(NativeDialogTest, ConfirmedChoiceComesBackAsLocalPath) {
    EXPECT_EQ(answer_dialog({DialogRequest::Kind::open_files, "Chọn file để gửi"}, (root / "note.txt").string()),
              std::vector<fs::path>{root / "note.txt"});
    EXPECT_EQ(answer_dialog({DialogRequest::Kind::choose_folder, "Choose where to save received files"},
                            (root / "Ảnh").string()),
              std::vector<fs::path>{root / "Ảnh"});
}

TEST_F(NativeDialogTest, CancelReturnsNothing) {
    EXPECT_TRUE(answer_dialog({DialogRequest::Kind::choose_folder, "Choose a folder to send"}, "").empty());
}

}  // namespace
}  // namespace dropvane::gui

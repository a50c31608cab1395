#include "gui/gtk/tray.h"

#include <gmodule.h>

#include "gui/gtk/gobject_ptr.h"
#include "gui/gtk/icon.h"

namespace dropvane::gui {
namespace fs = std::filesystem;

namespace {

// The few calls of libayatana-appindicator3 the icon makes, declared here: the library is
// opened at run time (no package needs to be installed to build or to run the program), and
// only where a host is there to show its icon.
enum { category_application_status = 0 };
enum { status_active = 1 };

struct AppIndicatorCalls {
    GObject* (*create)(const char* id, const char* icon_name, int category) = nullptr;
    void (*set_status)(GObject*, int status) = nullptr;
    void (*set_menu)(GObject*, GtkMenu*) = nullptr;
    void (*set_title)(GObject*, const char*) = nullptr;
    void (*set_icon_theme_path)(GObject*, const char*) = nullptr;
};

const AppIndicatorCalls* app_indicator() {
    static const AppIndicatorCalls* loaded = [] () -> const AppIndicatorCalls* {
        GModule* library = g_module_open("libayatana-appindicator3.so.1", G_MODULE_BIND_LAZY);
        if (!library) return nullptr;
        g_module_make_resident(library);  // its objects live until the program ends
        static AppIndicatorCalls calls;
        auto find = [library](const char* name, auto& call) {
            gpointer symbol = nullptr;
            if (!g_module_symbol(library, name, &symbol)) return false;
            call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(symbol);
            return true;
        };
        bool found = find("app_indicator_new", calls.create) && find("app_indicator_set_status", calls.set_status) &&
                     find("app_indicator_set_menu", calls.set_menu) && find("app_indicator_set_title", calls.set_title) &&
                     find("app_indicator_set_icon_theme_path", calls.set_icon_theme_path);
        return found ? &calls : nullptr;
    }();
    return loaded;
}

// The session bus the library speaks on (GIO's shared connection), where it is there already:
// GIO would otherwise start one for the display. The program does not end with that bus.
GDBusConnection* session_bus() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    GText runtime_bus(g_build_filename(g_get_user_runtime_dir(), "bus", nullptr));
    if ((!address || !*address) && !g_file_test(runtime_bus.get(), G_FILE_TEST_EXISTS)) return nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

GtkWidget* add_item(GtkWidget* menu, std::function<void()>* action) {
    GtkWidget* item = gtk_menu_item_new_with_label("");
    if (action) {
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                             (*static_cast<std::function<void()>*>(data))();
                         }),
                         action);
    } else {
        gtk_widget_set_sensitive(item, FALSE);  // a state, not a choice
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

void add_separator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

// The host reads the icon from a file: the largest of the built-in pictures that a panel draws.
bool write_icon(const fs::path& icon_dir) {
    const IconImage* chosen = nullptr;
    for (const IconImage& image : icon_images()) {
        if (image.size <= 64 && (!chosen || image.size > chosen->size)) chosen = &image;
    }
    if (!chosen) return false;
    if (g_mkdir_with_parents(icon_dir.c_str(), 0700) != 0) return false;
    return g_file_set_contents((icon_dir / "dropvane-tray.png").c_str(), reinterpret_cast<const char*>(chosen->png),
                               static_cast<gssize>(chosen->png_size), nullptr);
}

}  // namespace

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";

TrayHostWatch::TrayHostWatch(std::function<void(bool)> on_change) : on_change_(std::move(on_change)) {
    GObjectPtr<GDBusConnection> bus(session_bus());
    if (!bus || !app_indicator()) return;
    // Asked at once, so that the window knows as it opens; then watched.
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", watcher_name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        available_ = owned;
    }
    watch_ = g_bus_watch_name_on_connection(
        bus.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, gpointer watch) { static_cast<TrayHostWatch*>(watch)->set(true); },
        +[](GDBusConnection*, const char*, gpointer watch) { static_cast<TrayHostWatch*>(watch)->set(false); }, this,
        nullptr);
}

TrayHostWatch::~TrayHostWatch() {
    if (watch_) g_bus_unwatch_name(watch_);
}

void TrayHostWatch::set(bool available) {
    if (available == available_) return;
    available_ = available;
    on_change_(available);
}

TrayIcon::TrayIcon(const fs::path& icon_dir, Actions actions) : actions_(std::move(actions)) {
    const AppIndicatorCalls* calls = app_indicator();
    if (!calls) return;
    bool have_icon = write_icon(icon_dir);
    indicator_ = calls->create("dropvane", have_icon ? "dropvane-tray" : "dropvane", category_application_status);
    if (!indicator_) return;
    if (have_icon) calls->set_icon_theme_path(indicator_, icon_dir.c_str());
    calls->set_title(indicator_, "Dropvane");

    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    open_ = add_item(menu_, &actions_.open);
    add_separator(menu_);
    same_network_ = add_item(menu_, nullptr);
    anywhere_ = add_item(menu_, nullptr);
    add_separator(menu_);
    quit_ = add_item(menu_, &actions_.quit);
    update();
    gtk_widget_show_all(menu_);
    calls->set_menu(indicator_, GTK_MENU(menu_));
    calls->set_status(indicator_, status_active);

    // The links change while the icon shows; a menu that is open takes the new labels too.
    timer_ = g_timeout_add_seconds(1, +[](gpointer data) -> gboolean {
        static_cast<TrayIcon*>(data)->update();
        return G_SOURCE_CONTINUE;
    }, this);
}

TrayIcon::~TrayIcon() {
    if (timer_) g_source_remove(timer_);
    if (indicator_) g_object_unref(indicator_);
    if (menu_) {
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
}

void TrayIcon::update() {
    TrayTexts texts = actions_.texts();
    if (texts == shown_) return;
    shown_ = texts;
    gtk_menu_item_set_label(GTK_MENU_ITEM(open_), texts.open.c_str());
    gtk_menu_item_set_label(GTK_MENU_ITEM(same_network_), texts.same_network.c_str());
    gtk_menu_item_set_label(GTK_MENU_ITEM(anywhere_), texts.anywhere.c_str());
    gtk_menu_item_set_label(GTK_MENU_ITEM(quit_), texts.quit.c_str());
}

}  // namespace dropvane::gui

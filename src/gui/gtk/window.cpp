#include "gui/window.h"

#include <gtk/gtk.h>

#include <optional>
#include <system_error>
#include <thread>

#include "app/drag_drop.h"
#include "app/page_events.h"
#include "app/tray_texts.h"
#include "gui/gtk/color_scheme.h"
#include "gui/gtk/dialogs.h"
#include "gui/gtk/drop_target.h"
#include "gui/gtk/event_loop.h"
#include "gui/gtk/icon.h"
#include "gui/gtk/notifications.h"
#include "gui/gtk/tray.h"
#include "gui/gtk/web_view.h"
#include "platform/shutdown.h"

namespace dropvane::gui {

namespace {

struct MainWindow {
    explicit MainWindow(const WindowOptions& options) : options(options) {}

    const WindowOptions& options;
    GtkWindow* window = nullptr;
    WebKitWebView* web_view = nullptr;
    std::shared_ptr<MainThreadLoop> loop;
    std::optional<DesktopNotifier> notifier;
    std::optional<TrayHostWatch> tray_host;
    std::optional<TrayIcon> tray;
    guint hidden_start_bound = 0;  // started hidden before the panel: the window shows when it passes
    bool closing = false;
};

// Started with the session, the program may come before the panel that shows its icon: it
// waits this long for one before it shows the window, the only other way to reach it.
constexpr guint panel_wait_seconds = 60;

// The one way the program ends with a window: the owner is told, the loop refuses
// further events and exits.
void close_window(MainWindow& main) {
    // A second request, such as a shutdown signal after the user's close, must not tell the owner
    // twice.
    if (main.closing) return;
    main.closing = true;
    if (main.options.on_close) main.options.on_close();
    main.loop->end();
    gtk_main_quit();
}

void show_window(MainWindow& main) {
    gtk_widget_show(GTK_WIDGET(main.window));
    gtk_window_present(main.window);
}

// The icon stays from its first showing on: the program may be reached through it.
void show_tray_icon(MainWindow& main) {
    if (main.tray) return;
    main.tray.emplace(main.options.data_dir / "tray",
                      TrayIcon::Actions{[&main] { show_window(main); }, [&main] { close_window(main); },
                                        [&main] { return main.options.state->with_lock([](AppState& s) { return tray_texts(s); }); }});
}

// The panel that shows icons came or went: a program started hidden before it now shows its
// icon; a hidden window shows again once nothing shows the icon.
void on_tray_host_change(MainWindow& main, bool available) {
    main.options.state->with_lock([available](AppState& s) { s.background.tray_available = available; });
    if (main.closing) return;
    if (available && main.hidden_start_bound) {
        g_source_remove(main.hidden_start_bound);
        main.hidden_start_bound = 0;
        show_tray_icon(main);
    } else if (!available && !gtk_widget_get_visible(GTK_WIDGET(main.window)) && !main.hidden_start_bound) {
        show_window(main);
    }
}

// The user closes the window: as chosen, the program ends, or goes on in the notification
// area; the first time after phones came, the page asks which.
void on_user_close(MainWindow& main) {
    switch (user_close_action(main.options)) {
        case CloseAction::quit: close_window(main); break;
        case CloseAction::hide:
            show_tray_icon(main);
            gtk_widget_hide(GTK_WIDGET(main.window));
            break;
        case CloseAction::offer:
            show_window(main);
            run_script(main.web_view, page_script(PageEvent::offer_background));
            break;
    }
}

GtkWindow* build_window() {
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, "Dropvane");
    gtk_window_set_default_size(window, initial_width, initial_height);
    GdkGeometry minimum{};
    minimum.min_width = minimum_width;
    minimum.min_height = minimum_height;
    gtk_window_set_geometry_hints(window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
    set_window_icon(window);
    return window;
}

}  // namespace

bool run_window(const WindowOptions& options) {
    g_set_prgname("dropvane");
    g_set_application_name("Dropvane");
    if (!gtk_init_check(nullptr, nullptr)) return false;

    MainWindow main{options};
    ColorSchemeWatch color_scheme(gtk_settings_get_default());
    main.loop = MainThreadLoop::create([&main](UserEvent& event) {
        if (std::holds_alternative<BringWindowToFront>(event)) return show_window(main);
        if (std::holds_alternative<CloseAsked>(event)) return on_user_close(main);
        handle_event(
            main.options, event,
            [&main](const DialogRequest& request) { return show_native_dialog(main.window, request); },
            [&main](std::string_view script) { run_script(main.web_view, script); },
            [&main](const Received& entry) { main.notifier->add(entry); });
    });
    main.window = build_window();
    main.notifier.emplace(options.state, [&main] { return gtk_window_is_active(main.window) != FALSE; });
    main.web_view = create_web_view(options.profile_dir);
    gtk_container_add(GTK_CONTAINER(main.window), GTK_WIDGET(main.web_view));

    // The drop handler posts through the loop like every other thread, so its scripts run
    // in order with the rest.
    attach_drop_target(GTK_WIDGET(main.web_view), [&main, loop = main.loop](const DragEvent& event) {
        on_drag_drop(main.options.state, *loop, event, main.options.on_folder);
    });
    // The window sees a key before the page does.
    g_signal_connect(main.window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, MainWindow* main) {
                         return zoom_from_key(main->web_view, *key) ? TRUE : FALSE;
                     }),
                     &main);
    g_signal_connect(main.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, MainWindow* main) {
                         on_user_close(*main);
                         return TRUE;
                     }),
                     &main);
    options.shared_loop->set(main.loop);
    std::jthread shutdown_watch;
    try {
        shutdown_watch = std::jthread([&main](std::stop_token stop) {
            if (!platform::wait_for_shutdown_request(stop)) return;
            g_idle_add(+[](gpointer data) -> gboolean {
                close_window(*static_cast<MainWindow*>(data));
                return G_SOURCE_REMOVE;
            }, &main);
        });
    } catch (const std::system_error&) {
        // Without the thread the window still works; only a shutdown request cannot close it.
    }

    main.tray_host.emplace([&main](bool available) { on_tray_host_change(main, available); });
    bool tray = main.tray_host->available();
    options.state->with_lock([tray](AppState& s) { s.background.tray_available = tray; });
    webkit_web_view_load_uri(main.web_view, options.page_address.c_str());
    gtk_widget_show_all(GTK_WIDGET(main.web_view));
    // Without an icon to reach it by, a hidden window would leave the program out of reach.
    if (tray && (options.start_hidden || user_close_action(options) == CloseAction::hide)) show_tray_icon(main);
    if (options.start_hidden && !tray) {
        main.hidden_start_bound = g_timeout_add_seconds(panel_wait_seconds, +[](gpointer data) -> gboolean {
            auto& main = *static_cast<MainWindow*>(data);
            main.hidden_start_bound = 0;
            show_window(main);
            return G_SOURCE_REMOVE;
        }, &main);
    } else if (!options.start_hidden) {
        gtk_widget_show(GTK_WIDGET(main.window));
    }
    gtk_main();
    if (main.hidden_start_bound) g_source_remove(main.hidden_start_bound);
    main.tray.reset();
    main.tray_host.reset();

    shutdown_watch = {};  // stopped and joined before `main` goes
    gtk_widget_destroy(GTK_WIDGET(main.window));
    return true;
}

}  // namespace dropvane::gui

#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>

#include "app/tray_texts.h"

namespace dropvane::gui {

// Whether this session shows icons of programs in its notification area: a
// StatusNotifierWatcher on the session bus, and the library that speaks to it
// (libayatana-appindicator3), which is loaded only now, so the program runs where it is missing.
bool tray_host_available();

// The program's icon in the notification area, with its menu: open the window, the two
// links' states, quit. Main thread only; only where tray_host_available() said so.
class TrayIcon {
public:
    struct Actions {
        std::function<void()> open;
        std::function<void()> quit;
        std::function<TrayTexts()> texts;  // read again while the icon shows, as the links change
    };

    // The icon's picture goes into `icon_dir` (the data folder's), where the host reads it.
    TrayIcon(const std::filesystem::path& icon_dir, Actions actions);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

private:
    void update();

    Actions actions_;
    GObject* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    GtkWidget* open_ = nullptr;
    GtkWidget* same_network_ = nullptr;
    GtkWidget* anywhere_ = nullptr;
    GtkWidget* quit_ = nullptr;
    TrayTexts shown_;
    guint timer_ = 0;
};

}  // namespace dropvane::gui

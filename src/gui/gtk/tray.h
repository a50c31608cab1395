#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>

#include "app/tray_texts.h"

namespace dropvane::gui {

// Whether this session shows icons of programs in its notification area, and as it changes: a
// StatusNotifierWatcher on the session bus (a panel may start after the program, or restart),
// and the library that speaks to it (libayatana-appindicator3), which is loaded only now, so
// the program runs where it is missing. Main thread only.
class TrayHostWatch {
public:
    // `on_change` is called on the main thread each time the answer of available() changes.
    explicit TrayHostWatch(std::function<void(bool)> on_change);
    ~TrayHostWatch();
    TrayHostWatch(const TrayHostWatch&) = delete;
    TrayHostWatch& operator=(const TrayHostWatch&) = delete;

    bool available() const { return available_; }

private:
    void set(bool available);

    std::function<void(bool)> on_change_;
    bool available_ = false;
    guint watch_ = 0;
};

// The program's icon in the notification area, with its menu: open the window, the two
// links' states, quit. Main thread only; made where TrayHostWatch said one is available.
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

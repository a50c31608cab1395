#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace dropvane::gui {

// Keeps GTK's dark preference in step with the desktop's colour scheme, as the settings portal
// tells it (org.freedesktop.appearance color-scheme: 1 asks for dark). GTK 3 reads only its
// theme, and the web view shows its pages in the dark scheme exactly when GTK prefers dark.
// Without a portal on the session bus nothing is changed.
class ColorSchemeWatch {
public:
    explicit ColorSchemeWatch(GtkSettings* settings);
    ~ColorSchemeWatch();
    ColorSchemeWatch(const ColorSchemeWatch&) = delete;
    ColorSchemeWatch& operator=(const ColorSchemeWatch&) = delete;

private:
    void apply(GVariant* value);

    GtkSettings* settings_;
    GCancellable* cancel_ = g_cancellable_new();
    GDBusConnection* bus_ = nullptr;
    guint subscription_ = 0;
};

}  // namespace dropvane::gui

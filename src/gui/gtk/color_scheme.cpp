/*
 * Copies the desktop's light or dark choice into a GTK setting over the session bus. The
 * constructor subscribes to changes and then asks for the current value; both answers arrive later
 * through the main loop and end in apply(), which unwraps the value and sets the property.
 */
#include "gui/gtk/color_scheme.h"

#include <string_view>

namespace dropvane::gui {

namespace {

constexpr const char* portal = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";

}  // namespace

// `settings` is held without a reference, so it must outlive the watch.
ColorSchemeWatch::ColorSchemeWatch(GtkSettings* settings) : settings_(settings) {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_ || !settings_) return;
    // Subscribed before the read, so a change made in between is not missed. The match on the
    // first argument lets only the appearance namespace through.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, portal, settings_interface, "SettingChanged", portal_path, appearance, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data) {
            const char* key = nullptr;
            GVariant* value = nullptr;
            // `&s` borrows the key from `parameters`, while `v` hands over a reference that must
            // be released.
            g_variant_get(parameters, "(&s&sv)", nullptr, &key, &value);
            if (std::string_view(key) == "color-scheme") static_cast<ColorSchemeWatch*>(data)->apply(value);
            g_variant_unref(value);
        },
        this, nullptr);
    // Asked without waiting: a portal that is slow to start must not hold up the window.
    g_dbus_connection_call(
        bus_, portal, portal_path, settings_interface, "Read", g_variant_new("(ss)", appearance, "color-scheme"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, cancel_,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (!reply) return;  // no portal, or the watch is gone (cancelled)
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            static_cast<ColorSchemeWatch*>(data)->apply(value);
            g_variant_unref(value);
            g_variant_unref(reply);
        },
        this);
}

ColorSchemeWatch::~ColorSchemeWatch() {
    // A pending read still calls back after this, but with no reply, so it returns before touching
    // the destroyed watch.
    g_cancellable_cancel(cancel_);
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    if (bus_) g_object_unref(bus_);
    g_object_unref(cancel_);
}

void ColorSchemeWatch::apply(GVariant* value) {
    // "Read" wraps the value in one variant more than the signal does.
    GVariant* inner = g_variant_ref(value);
    // A signal's uint32 1 skips the loop; the same value from "Read" is unwrapped once.
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* unwrapped = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = unwrapped;
    }
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
        // 1 gives TRUE; 0 or 2 gives FALSE.
        g_object_set(settings_, "gtk-application-prefer-dark-theme", g_variant_get_uint32(inner) == 1, nullptr);
    }
    g_variant_unref(inner);
}

}  // namespace dropvane::gui

/*
 * Checks that ColorSchemeWatch carries the desktop's colour scheme into GTK's prefer-dark setting,
 * with the test playing the settings portal on a private bus. The session bus address is switched
 * to that bus before the watch is built, so the watch finds the fake portal. Portal and watch
 * share the test's thread: reads are answered and changes arrive while iterate_until runs the main
 * loop.
 */
#include "gui/gtk/color_scheme.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "gtk_testing.h"
#include "private_bus.h"

namespace dropvane::gui {
namespace {

using namespace std::chrono_literals;

// The desktop's settings portal, answering the colour scheme it holds.
struct FakePortal {
    GDBusConnection* bus = nullptr;
    guint32 scheme;
    int reads = 0;

    static constexpr const char* xml =
        "<node><interface name='org.freedesktop.portal.Settings'><method name='Read'>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/>"
        "</method><signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
        "</interface></node>";

    // When the connection fails, bus stays null and no object is registered; the test asserts on
    // bus before it goes on.
    FakePortal(const std::string& address, guint32 scheme) : scheme(scheme) {
        bus = connect_as(address, "org.freedesktop.portal.Desktop");
        if (!bus) return;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                GDBusMethodInvocation* invocation, gpointer data) {
                auto* portal = static_cast<FakePortal*>(data);
                portal->reads++;
                // As the real portal does, the value comes wrapped in one variant more.
                g_dbus_method_invocation_return_value(
                    invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(portal->scheme))));
            },
            nullptr,
            nullptr,
            {}};
        // The handler gets `this` as its data, so the portal must stay at one address for as long
        // as its connection can deliver calls.
        g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        g_dbus_node_info_unref(node);
    }
    ~FakePortal() {
        if (bus) g_object_unref(bus);
    }

    // Broadcasts a new value without touching `scheme`, so a later Read would still answer the
    // value given at construction.
    void change(const char* key, guint32 value) {
        g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                      "SettingChanged",
                                      g_variant_new("(ssv)", "org.freedesktop.appearance", key, g_variant_new_uint32(value)),
                                      nullptr);
        // Emitting only queues the signal; the flush blocks until it has been written to the bus.
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
};

bool prefers_dark() {
    // g_object_get writes a whole gboolean, which is an int, so a C++ bool here would be too small
    // for it.
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
}

TEST(ColorSchemeWatch, FollowsTheDesktopsSchemeAtStartAndWhenItChanges) {
    REQUIRE_DISPLAY();
    TempDir dir;
    PrivateBus private_bus(dir.path());
    ASSERT_FALSE(private_bus.address().empty()) << "dbus-daemon did not start";
    std::optional<std::string> saved;
    if (const char* address = ::getenv("DBUS_SESSION_BUS_ADDRESS")) saved = address;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", private_bus.address().c_str(), 1);
    FakePortal portal(private_bus.address(), 1);
    ASSERT_NE(portal.bus, nullptr);
    // Starting from light means that dark can only come from the watch.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
    {
        // The inner scope ends the watch before the setting and the environment are put back.
        ColorSchemeWatch watch(gtk_settings_get_default());
        EXPECT_TRUE(iterate_until(prefers_dark, 10s)) << "dark asked at start";

        portal.change("color-scheme", 2);  // light asked
        EXPECT_TRUE(iterate_until([] { return !prefers_dark(); }, 10s));
        portal.change("color-scheme", 1);
        EXPECT_TRUE(iterate_until(prefers_dark, 10s));
        portal.change("color-scheme", 0);  // no preference
        EXPECT_TRUE(iterate_until([] { return !prefers_dark(); }, 10s));
        // One Read for three changes: the later values came from the signals. The portal still
        // holds 1, so reading again after the change to 2 would have given dark.
        EXPECT_EQ(portal.reads, 1);
    }
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
    if (saved) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

}  // namespace
}  // namespace dropvane::gui

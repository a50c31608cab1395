/*
 * Runs DesktopNotifier against a private bus on which the test itself plays the notification
 * service and the file manager. Arrivals go in through add; after a quiet period the notifier
 * calls Notify, which FakeDesktop records and answers with a fixed id. The test then emits
 * ActionInvoked with that id and waits for the ShowItems call that names the file. All of this
 * needs the main loop to run, so the tests iterate it between steps and look at the recorded calls
 * afterwards.
 */
#include "gui/gtk/notifications.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "gtk_testing.h"
#include "private_bus.h"

namespace dropvane::gui {
namespace {

using namespace std::chrono_literals;

// The notification service and the file manager, as the desktop offers them, recording calls.
struct FakeDesktop {
    struct Notification {
        std::string app, icon, summary, body;
        std::vector<std::string> actions;
    };
    std::vector<Notification> notifications;
    // One inner list for each ShowItems call, holding the URIs of that call.
    std::vector<std::vector<std::string>> shown_items;
    GDBusConnection* bus = nullptr;

    // The order of the two interfaces matters: the constructor registers interfaces[0] for
    // notifications and interfaces[1] for the file manager.
    static constexpr const char* xml =
        "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
        "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
        "</method></interface><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>";

    explicit FakeDesktop(const std::string& address) {
        // The message-bus flag makes GDBus say Hello to the daemon, which has to come before the
        // connection can ask for names.
        bus =
            g_dbus_connection_new_for_address_sync(address.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
        if (!bus) return;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        // One handler serves both objects and tells them apart by method name; whatever is not
        // Notify is taken as ShowItems, the only other method declared.
        static const GDBusInterfaceVTable vtable = {
            +[](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
                GDBusMethodInvocation* invocation, gpointer data) {
                auto* desktop = static_cast<FakeDesktop*>(data);
                if (std::string_view(method) == "Notify") {
                    const char *app, *icon, *summary, *body;
                    guint32 replaces;
                    GVariantIter* actions;
                    // The "&s" strings point into `parameters` and are not freed, while the "as"
                    // iterator is allocated and must be. The hints and the timeout are passed over
                    // with null.
                    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                                  nullptr, nullptr);
                    // Copies the borrowed strings, which would not outlive the call's parameters.
                    Notification notification{app, icon, summary, body, {}};
                    const char* action;
                    while (g_variant_iter_loop(actions, "&s", &action)) notification.actions.push_back(action);
                    g_variant_iter_free(actions);
                    desktop->notifications.push_back(std::move(notification));
                    // 41 is the id the notifier is given for its notification; the test must use
                    // the same number when it invokes an action.
                    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 41u));
                } else {
                    GVariantIter* uris;
                    g_variant_get(parameters, "(as&s)", &uris, nullptr);
                    std::vector<std::string> items;
                    const char* uri;
                    while (g_variant_iter_loop(uris, "&s", &uri)) items.push_back(uri);
                    g_variant_iter_free(uris);
                    desktop->shown_items.push_back(std::move(items));
                    // ShowItems declares no output, so a null value sends an empty reply.
                    g_dbus_method_invocation_return_value(invocation, nullptr);
                }
            },
            nullptr,
            nullptr,
            {}};
        // Both objects are registered before the names are requested, so a client that sees a name
        // also finds its object.
        g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[1], &vtable, this,
                                          nullptr, nullptr);
        g_dbus_node_info_unref(node);
        for (const char* name : {"org.freedesktop.Notifications", "org.freedesktop.FileManager1"}) {
            // Blocking is fine here because the bus daemon answers this call, not a handler on
            // this thread.
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", name, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply) g_variant_unref(reply);
        }
    }
    ~FakeDesktop() {
        if (bus) g_object_unref(bus);
    }

    // Broadcasts the signal as a notification service does when the user picks an action: the id
    // tells which notification, the key which action.
    void invoke_action(std::uint32_t id, const char* key) {
        g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                      "ActionInvoked", g_variant_new("(us)", id, key), nullptr);
    }
};

// Builds the record of a received file without creating the file. The user agent is what gives the
// device its "iPhone" in the notification's text.
Received arrival(const std::filesystem::path& folder, const std::string& name, std::uint64_t size) {
    Received entry;
    entry.client = "192.0.2.10";
    entry.device = device_from_user_agent("Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X)");
    entry.name = name;
    entry.size = size;
    entry.path = folder / name;
    return entry;
}

class NotificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
        // The notifier and the file manager's caller (gdbus) find the bus here.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
        ASSERT_NE(desktop_.bus, nullptr);
        // The expected texts are English, so the language is fixed before any notifier runs.
        state_->with_lock([](AppState& s) { s.lang = "en"; });
    }
    void TearDown() override {
        if (saved_address_) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_address_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }

    // Taken while the fixture is being constructed, before SetUp replaces the variable; an empty
    // optional means it was unset and TearDown removes it again.
    std::optional<std::string> saved_address_ = [] {
        const char* address = ::getenv("DBUS_SESSION_BUS_ADDRESS");
        return address ? std::optional<std::string>(address) : std::nullopt;
    }();

    // The order of these members counts: the bus needs the directory and the desktop needs the
    // bus's address. Destruction runs the other way, so the connection goes before its bus.
    TempDir dir_;
    PrivateBus bus_{dir_.path()};
    FakeDesktop desktop_{bus_.address()};
    SharedState state_ = std::make_shared<Locked<AppState>>();
};

TEST_F(NotificationTest, ArrivalsGiveOneNotificationWhoseActionShowsTheFile) {
    DesktopNotifier notifier(state_, [] { return false; });
    notifier.add(arrival(dir_.path(), "IMG_1.jpg", 1'000'000));
    // A pause between arrivals, to show that files which come apart in time still join one
    // notification.
    iterate_for(300ms);
    notifier.add(arrival(dir_.path(), "IMG_2.jpg", 1'000'000));
    notifier.add(arrival(dir_.path(), "IMG 3.jpg", 1'000'000));

    ASSERT_TRUE(iterate_until([&] { return !desktop_.notifications.empty(); }, 10s));
    // Waits longer than a full quiet period, so a second notification would have had time to
    // arrive.
    iterate_for(notice_quiet + 500ms);  // and no second one
    ASSERT_EQ(desktop_.notifications.size(), 1u);
    const auto& notification = desktop_.notifications[0];
    EXPECT_EQ(notification.app, "Dropvane");
    EXPECT_EQ(notification.icon, "dropvane");
    EXPECT_EQ(notification.summary, "Dropvane");
    // 3,000,000 bytes divided by 1,048,576 is 2.86, shown as 2.9 MB; the sizes are summed over the
    // batch and use binary units.
    EXPECT_EQ(notification.body, "3 files from iPhone (2.9 MB)");
    // The list alternates key and label. The "default" key stands for a click on the notification
    // itself, "show" for its button.
    EXPECT_EQ(notification.actions, (std::vector<std::string>{"default", "Show in folder", "show", "Show in folder"}));

    // The signal reaches each listener on the bus, so the notifier has to compare ids. Had it
    // acted on 99 too, shown_items would hold two calls below.
    desktop_.invoke_action(99, "show");  // another program's notification
    desktop_.invoke_action(41, "show");
    ASSERT_TRUE(iterate_until([&] { return !desktop_.shown_items.empty(); }, 10s));
    iterate_for(300ms);
    ASSERT_EQ(desktop_.shown_items.size(), 1u);
    // The last arrival of the batch is the one shown, with the space in its name escaped as %20.
    EXPECT_EQ(desktop_.shown_items[0], std::vector<std::string>{"file://" + dir_.path().string() + "/IMG%203.jpg"});
}

TEST_F(NotificationTest, NothingWhileTheWindowIsInFront) {
    DesktopNotifier notifier(state_, [] { return true; });
    notifier.add(arrival(dir_.path(), "a.txt", 5));
    // Waits past the quiet period, when the notification would have been sent if the window were
    // not in front.
    iterate_for(notice_quiet + 1s);
    EXPECT_TRUE(desktop_.notifications.empty());
}

}  // namespace
}  // namespace dropvane::gui

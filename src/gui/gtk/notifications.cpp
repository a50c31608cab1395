#include "gui/gtk/notifications.h"

#include <memory>

#include "platform/open_folder.h"

namespace dropvane::gui {
namespace fs = std::filesystem;

namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* object_path = "/org/freedesktop/Notifications";
// Notifications still open whose action may come; older ones are forgotten first.
constexpr std::size_t remembered_notifications = 64;

struct PendingNotice {
    DesktopNotifier* notifier;
    fs::path file;
};

}  // namespace

DesktopNotifier::DesktopNotifier(SharedState state, std::function<bool()> in_front)
    : state_(std::move(state)), in_front_(std::move(in_front)), cancellable_(g_cancellable_new()) {}

DesktopNotifier::~DesktopNotifier() {
    g_cancellable_cancel(cancellable_.get());  // answers still to come find no notifier
    if (timer_) g_source_remove(timer_);
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void DesktopNotifier::add(const Received& entry) {
    batcher_.add(entry, MonotonicClock::now());
    schedule();
}

void DesktopNotifier::schedule() {
    if (timer_) g_source_remove(timer_);
    timer_ = 0;
    auto due = batcher_.next_due();
    if (!due) return;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - MonotonicClock::now());
    timer_ = g_timeout_add(
        static_cast<guint>(std::max<std::int64_t>(wait.count(), 0)),
        +[](gpointer data) -> gboolean {
            auto* notifier = static_cast<DesktopNotifier*>(data);
            notifier->timer_ = 0;
            notifier->send_due();
            notifier->schedule();
            return G_SOURCE_REMOVE;
        },
        this);
}

void DesktopNotifier::send_due() {
    std::string lang = state_->with_lock([](AppState& s) { return s.lang; });
    std::vector<Notice> notices = batcher_.take_due(MonotonicClock::now(), lang);
    if (notices.empty() || in_front_()) return;
    for (const Notice& notice : notices) send(notice);
}

// A session bus that is there already: no bus is started for us (GIO would launch one
// where the X display offers it).
bool DesktopNotifier::connect() {
    if (tried_bus_) return bus_ != nullptr;
    tried_bus_ = true;
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    GText runtime_bus(g_build_filename(g_get_user_runtime_dir(), "bus", nullptr));
    if ((!address || !*address) && !g_file_test(runtime_bus.get(), G_FILE_TEST_EXISTS)) return false;
    // A connection of our own: the shared one ends the program when the bus goes away.
    GText bus_address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus_address) return false;
    bus_.reset(
        g_dbus_connection_new_for_address_sync(bus_address.get(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr));
    if (!bus_) return false;
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), nullptr, service, nullptr, object_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char* member, GVariant* parameters,
            gpointer data) { static_cast<DesktopNotifier*>(data)->on_signal(member, parameters); },
        this, nullptr);
    return true;
}

void DesktopNotifier::send(const Notice& notice) {
    if (!connect()) return;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // "default" is what a click on the notification itself does. A text's notice shows no file.
    for (const char* key : {"default", "show"}) {
        if (notice.file.empty()) break;
        g_variant_builder_add(&actions, "s", key);
        g_variant_builder_add(&actions, "s", notice.action.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("dropvane"));
    // The body may be read as markup (links, pictures): what a phone named or wrote stays text.
    std::unique_ptr<char, decltype(&g_free)> body(g_markup_escape_text(notice.text.c_str(), -1), g_free);
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", "Dropvane", 0u, "dropvane", notice.title.c_str(),
                                         body.get(), &actions, &hints, -1);
    // The service answers with the notification's id, which its action later names.
    g_dbus_connection_call(
        bus_.get(), service, object_path, service, "Notify", parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        5000, cancellable_.get(),
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<PendingNotice> pending(static_cast<PendingNotice*>(data));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (!reply) {
                // Cancelled: the notifier is gone. Otherwise no service answered: nothing shows.
                g_clear_error(&error);
                return;
            }
            std::uint32_t id = 0;
            g_variant_get(reply, "(u)", &id);
            g_variant_unref(reply);
            auto& shown = pending->notifier->shown_;
            if (shown.size() >= remembered_notifications) shown.erase(shown.begin());
            shown[id] = std::move(pending->file);
        },
        new PendingNotice{this, notice.file});
}

void DesktopNotifier::on_signal(const char* member, GVariant* parameters) {
    std::string_view name = member;
    if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        std::uint32_t id = 0;
        const char* key = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &key);
        auto it = shown_.find(id);
        if (it != shown_.end() && (std::string_view(key) == "show" || std::string_view(key) == "default")) {
            platform::show_in_folder(it->second);
        }
    } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        std::uint32_t id = 0, reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        shown_.erase(id);
    }
}

}  // namespace dropvane::gui

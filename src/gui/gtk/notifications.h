#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "app/notices.h"
#include "app/state.h"
#include "gui/gtk/gobject_ptr.h"

namespace dropvane::gui {

// Tells of arrivals through the desktop's notification service (org.freedesktop.Notifications
// on the session bus), one notification per batch, with the action "Show in folder", which
// shows the newest file of the batch. Without a session bus or a service, nothing is shown.
// Main thread only.
class DesktopNotifier {
public:
    // `in_front`: whether the window is in front, where the page shows the arrival already.
    DesktopNotifier(SharedState state, std::function<bool()> in_front);
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    void add(const Received& entry);

private:
    void schedule();
    void send_due();
    void send(const Notice& notice);
    bool connect();
    void on_signal(const char* member, GVariant* parameters);

    SharedState state_;
    std::function<bool()> in_front_;
    NoticeBatcher batcher_;
    guint timer_ = 0;
    bool tried_bus_ = false;
    GObjectPtr<GDBusConnection> bus_;
    GObjectPtr<GCancellable> cancellable_;
    guint subscription_ = 0;
    std::map<std::uint32_t, std::filesystem::path> shown_;  // by notification id: the file its action shows
};

}  // namespace dropvane::gui

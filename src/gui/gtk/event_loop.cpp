#include "gui/gtk/event_loop.h"

#include <glib.h>

namespace dropvane::gui {

std::shared_ptr<MainThreadLoop> MainThreadLoop::create(Handler handler) {
    return std::shared_ptr<MainThreadLoop>(new MainThreadLoop(std::move(handler)));
}

bool MainThreadLoop::post_event(UserEvent event) {
    return queue_.push(std::move(event), [this] {
        // The idle source keeps the loop alive until it has run; GLib wakes the main
        // context when a source is added from another thread.
        auto* keep_alive = new std::shared_ptr<MainThreadLoop>(shared_from_this());
        g_idle_add_full(G_PRIORITY_DEFAULT, &MainThreadLoop::on_wake, keep_alive,
                        [](gpointer data) { delete static_cast<std::shared_ptr<MainThreadLoop>*>(data); });
        return true;
    });
}

int MainThreadLoop::on_wake(void* data) {
    (*static_cast<std::shared_ptr<MainThreadLoop>*>(data))->queue_.handle_queued();
    return G_SOURCE_REMOVE;
}

}  // namespace dropvane::gui

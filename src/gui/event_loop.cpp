#include "gui/event_loop.h"

#include <glib.h>

namespace dropvane::gui {

std::shared_ptr<MainThreadLoop> MainThreadLoop::create(Handler handler) {
    return std::shared_ptr<MainThreadLoop>(new MainThreadLoop(std::move(handler)));
}

bool MainThreadLoop::post_event(UserEvent event) {
    std::lock_guard guard(mutex_);
    if (ended_) return false;
    queue_.push_back(std::move(event));
    if (!wake_scheduled_) {
        wake_scheduled_ = true;
        // The idle source keeps the loop alive until it has run; GLib wakes the main
        // context when a source is added from another thread.
        auto* keep_alive = new std::shared_ptr<MainThreadLoop>(shared_from_this());
        g_idle_add_full(G_PRIORITY_DEFAULT, &MainThreadLoop::on_wake, keep_alive,
                        [](gpointer data) { delete static_cast<std::shared_ptr<MainThreadLoop>*>(data); });
    }
    return true;
}

void MainThreadLoop::end() {
    std::lock_guard guard(mutex_);
    ended_ = true;
    queue_.clear();
}

int MainThreadLoop::on_wake(void* data) {
    (*static_cast<std::shared_ptr<MainThreadLoop>*>(data))->handle_queued();
    return G_SOURCE_REMOVE;
}

void MainThreadLoop::handle_queued() {
    {
        std::lock_guard guard(mutex_);
        wake_scheduled_ = false;
    }
    // Woken inside a nested loop (a dialog): the outer handler takes these events next.
    if (handling_) return;
    handling_ = true;
    while (true) {
        UserEvent event;
        {
            std::lock_guard guard(mutex_);
            if (queue_.empty()) break;
            event = std::move(queue_.front());
            queue_.pop_front();
        }
        handler_(event);
    }
    handling_ = false;
}

}  // namespace dropvane::gui

#include "gui/win32/event_loop.h"

namespace dropvane::gui {

std::shared_ptr<WindowThreadLoop> WindowThreadLoop::create(HWND window, Handler handler) {
    return std::shared_ptr<WindowThreadLoop>(new WindowThreadLoop(window, std::move(handler)));
}

bool WindowThreadLoop::post_event(UserEvent event) {
    std::lock_guard guard(mutex_);
    if (ended_) return false;
    if (!wake_posted_) {
        if (!PostMessageW(window_, wake_message, 0, 0)) return false;
        wake_posted_ = true;
    }
    queue_.push_back(std::move(event));
    return true;
}

void WindowThreadLoop::handle_queued() {
    {
        std::lock_guard guard(mutex_);
        wake_posted_ = false;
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

void WindowThreadLoop::end() {
    std::lock_guard guard(mutex_);
    ended_ = true;
    queue_.clear();
}

}  // namespace dropvane::gui

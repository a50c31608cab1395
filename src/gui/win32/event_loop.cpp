/*
 * Lets other threads hand events to the window's thread by pushing them on a queue and waking the
 * window with a message.
 */
#include "gui/win32/event_loop.h"

namespace dropvane::gui {

std::shared_ptr<WindowThreadLoop> WindowThreadLoop::create(HWND window, Handler handler) {
    return std::shared_ptr<WindowThreadLoop>(new WindowThreadLoop(window, std::move(handler)));
}

bool WindowThreadLoop::post_event(UserEvent event) {
    // PostMessageW can fail, for instance on a full message queue, so its result goes back to the
    // queue.
    return queue_.push(std::move(event), [this] { return PostMessageW(window_, wake_message, 0, 0) != 0; });
}

}  // namespace dropvane::gui

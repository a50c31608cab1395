#pragma once

#include <windows.h>

#include <memory>

#include "app/events.h"
#include "gui/event_queue.h"

namespace dropvane::gui {

// The window's event loop as other threads see it: posted events are queued and handled on
// the window's thread (see EventQueue), which one message wakes.
class WindowThreadLoop final : public EventLoop, public std::enable_shared_from_this<WindowThreadLoop> {
public:
    using Handler = EventQueue::Handler;
    // The message that wakes `window`; its window procedure calls handle_queued for it.
    static constexpr UINT wake_message = WM_APP + 1;

    static std::shared_ptr<WindowThreadLoop> create(HWND window, Handler handler);

    bool post_event(UserEvent event) override;
    // Window thread only.
    void handle_queued() { queue_.handle_queued(); }
    // Window thread only, as the loop ends: later posts fail and queued events are dropped.
    void end() { queue_.end(); }

private:
    WindowThreadLoop(HWND window, Handler handler) : window_(window), queue_(std::move(handler)) {}

    HWND window_;
    EventQueue queue_;
};

}  // namespace dropvane::gui

#pragma once

#include <memory>

#include "app/events.h"
#include "gui/event_queue.h"

namespace dropvane::gui {

// The window's event loop as other threads see it: posted events are queued and handled
// on the main thread by the GLib main loop (see EventQueue).
class MainThreadLoop final : public EventLoop, public std::enable_shared_from_this<MainThreadLoop> {
public:
    using Handler = EventQueue::Handler;

    static std::shared_ptr<MainThreadLoop> create(Handler handler);

    bool post_event(UserEvent event) override;
    // Called on the main thread when the loop ends: later posts fail and queued events are dropped.
    void end() { queue_.end(); }

private:
    explicit MainThreadLoop(Handler handler) : queue_(std::move(handler)) {}
    static int on_wake(void* loop);

    EventQueue queue_;
};

}  // namespace dropvane::gui

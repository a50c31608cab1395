#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "app/events.h"

namespace dropvane::gui {

// The window's event loop as other threads see it: posted events are queued and handled
// on the main thread by the GLib main loop, one at a time, in the order they were posted.
// Events posted while one is being handled (a modal dialog runs a nested loop) wait until
// that handler returns.
class MainThreadLoop final : public EventLoop, public std::enable_shared_from_this<MainThreadLoop> {
public:
    using Handler = std::function<void(UserEvent&)>;

    static std::shared_ptr<MainThreadLoop> create(Handler handler);

    bool post_event(UserEvent event) override;

    // Called on the main thread when the loop ends: later posts fail and queued events are dropped.
    void end();

private:
    explicit MainThreadLoop(Handler handler) : handler_(std::move(handler)) {}
    static int on_wake(void* loop);
    void handle_queued();

    std::mutex mutex_;
    std::deque<UserEvent> queue_;
    bool ended_ = false;
    bool wake_scheduled_ = false;
    bool handling_ = false;  // main thread only
    Handler handler_;
};

}  // namespace dropvane::gui

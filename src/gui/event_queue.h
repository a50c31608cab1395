#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "app/events.h"

namespace dropvane::gui {

// What a window's event loop is on every system: events posted from any thread queue in the
// order they were posted, the window's thread is woken once for all that wait, and handles
// them one at a time. Events posted while one is being handled (a modal dialog runs a nested
// loop) wait until that handler returns.
class EventQueue {
public:
    using Handler = std::function<void(UserEvent&)>;

    explicit EventQueue(Handler handler) : handler_(std::move(handler)) {}

    // Queues `event`. Unless a wake is already pending, `wake()` wakes the window's thread
    // first; false when it could not, or once the queue has ended.
    template <typename Wake>
    bool push(UserEvent event, Wake wake) {
        std::lock_guard guard(mutex_);
        if (ended_) return false;
        if (!wake_pending_) {
            if (!wake()) return false;
            wake_pending_ = true;
        }
        queue_.push_back(std::move(event));
        return true;
    }

    // Window thread only, when woken.
    void handle_queued() {
        {
            std::lock_guard guard(mutex_);
            wake_pending_ = false;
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

    // Window thread only, as the loop ends: later posts fail and queued events are dropped.
    void end() {
        std::lock_guard guard(mutex_);
        ended_ = true;
        queue_.clear();
    }

private:
    std::mutex mutex_;
    std::deque<UserEvent> queue_;
    bool ended_ = false;
    bool wake_pending_ = false;
    bool handling_ = false;  // window thread only
    Handler handler_;
};

}  // namespace dropvane::gui

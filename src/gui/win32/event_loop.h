#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "app/events.h"

namespace dropvane::gui {

// The window's event loop as other threads see it: posted events are queued and handled on
// the window's thread, one at a time, in the order they were posted. A post wakes the
// window with one message; events posted while one is being handled (a modal dialog runs
// a nested loop) wait until that handler returns.
class WindowThreadLoop final : public EventLoop, public std::enable_shared_from_this<WindowThreadLoop> {
public:
    using Handler = std::function<void(UserEvent&)>;

    // The message that wakes `window`; its window procedure calls handle_queued for it.
    static constexpr UINT wake_message = WM_APP + 1;

    static std::shared_ptr<WindowThreadLoop> create(HWND window, Handler handler);

    bool post_event(UserEvent event) override;
    // Window thread only.
    void handle_queued();
    // Window thread only, as the loop ends: later posts fail and queued events are dropped.
    void end();

private:
    WindowThreadLoop(HWND window, Handler handler) : window_(window), handler_(std::move(handler)) {}

    HWND window_;
    std::mutex mutex_;
    std::deque<UserEvent> queue_;
    bool ended_ = false;
    bool wake_posted_ = false;
    bool handling_ = false;  // window thread only
    Handler handler_;
};

}  // namespace dropvane::gui

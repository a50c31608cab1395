#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <variant>

#include "app/inbox.h"

namespace dropvane {

struct Script {
    std::string text;
};

struct Pick {
    std::string kind;  // "files", "dir" or "recv"
};

// Something a phone sent has arrived and is stored.
struct Arrived {
    Received entry;
};

// A phone asks to be let in; the desktop page shows it with its code.
struct AccessAsked {
    Device device;
    std::string code;
};

// The window comes back to the front: a later start of the program asked for it.
struct BringWindowToFront {};

// The page asks the window to close, as the user's close would; the page's own answer to
// whether to keep running in the background has been kept by then.
struct CloseAsked {};

using UserEvent = std::variant<Script, Pick, Arrived, AccessAsked, BringWindowToFront, CloseAsked>;

// The event loop of the window, seen from other threads. post_event queues the event for
// the main thread and wakes the loop; it fails only when there is no loop (any more).
class EventLoop {
public:
    virtual ~EventLoop() = default;
    virtual bool post_event(UserEvent event) = 0;
};

// The handle that request threads share, under its own lock. Without a window it holds no
// loop and every post fails.
class SharedEventLoop {
public:
    // The window hands over its loop as it opens.
    void set(std::shared_ptr<EventLoop> loop) {
        std::lock_guard guard(mutex_);
        loop_ = std::move(loop);
    }

    bool post_event(UserEvent event) {
        std::lock_guard guard(mutex_);
        return loop_ && loop_->post_event(std::move(event));
    }

private:
    std::mutex mutex_;
    std::shared_ptr<EventLoop> loop_;
};

using SharedLoopHandle = std::shared_ptr<SharedEventLoop>;

// The anywhere link as the control API switches it.
class AnywhereLink {
public:
    virtual ~AnywhereLink() = default;
    // Starts the link unless it is already coming up or on.
    virtual void start() = 0;
    // Stops the link and ends its connector.
    virtual void stop() = 0;
    // The link coming up or on stops by itself once `lifetime` has passed from now; none: it
    // stays until stopped. Nothing happens while the link is off.
    virtual void end_after(std::optional<std::chrono::seconds> lifetime) = 0;
};

}  // namespace dropvane

/*
 * Both waits poll the stop token between naps of at most stop_poll, so no callback is ever
 * registered.
 */
#include "util/stop_wait.h"

#include <algorithm>

namespace dropvane {

bool sleep_unless_stopped(std::chrono::milliseconds duration, std::stop_token stop) {
    auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        if (stop.stop_requested()) return true;
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= left.zero()) return false;
        // A 120 ms wait naps for about 50, 50 and 20 ms; the minimum keeps the last nap from
        // aiming past the deadline.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, stop_poll));
    }
}

OnStop::OnStop(std::stop_token stop, std::function<void()> on_stop) {
    if (!stop.stop_possible()) return;
    // The watch's own token is only looked at, never given a callback.
    watch_ = std::jthread([stop = std::move(stop), on_stop = std::move(on_stop)](std::stop_token done) {
        // Destroying the jthread requests a stop through `done` and then joins, which ends this
        // loop.
        while (!done.stop_requested()) {
            if (stop.stop_requested()) {
                on_stop();
                return;
            }
            std::this_thread::sleep_for(stop_poll);
        }
    });
}

}  // namespace dropvane

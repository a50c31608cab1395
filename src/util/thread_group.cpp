/*
 * Pairs each thread with a shared flag set after its body returns, so finished threads can be told
 * apart without joining them; the mutex guards the list.
 */
#include "util/thread_group.h"

#include <algorithm>

namespace dropvane {

void ThreadGroup::start(std::function<void(std::stop_token)> body) {
    std::lock_guard lock(mutex_);
    // Erasing a member joins its thread, which has already returned from its body.
    std::erase_if(members_, [](const Member& member) { return member.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    members_.push_back({std::jthread([body = std::move(body), done](std::stop_token stop) {
                            body(stop);
                            done->store(true);
                        }),
                        done});
}

std::size_t ThreadGroup::running() {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(members_.begin(), members_.end(), [](const Member& member) { return !member.done->load(); }));
}

void ThreadGroup::request_stop() {
    std::lock_guard lock(mutex_);
    for (Member& member : members_) member.thread.request_stop();
}

void ThreadGroup::stop_and_join() {
    for (;;) {
        std::vector<Member> members;
        {
            std::lock_guard lock(mutex_);
            members.swap(members_);
        }
        if (members.empty()) return;
        for (Member& member : members) member.thread.request_stop();
        // Joined without the lock, because a body may itself call start() or running(). Whatever
        // it starts lands in members_ and is taken by the next round.
        members.clear();  // joins
    }
}

}  // namespace dropvane

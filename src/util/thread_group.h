#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace dropvane {

// Threads that end by themselves, owned so that they can be stopped and joined: finished
// ones are joined when the next one starts, and destroying the group asks the rest to
// stop and waits for them.
class ThreadGroup {
public:
    ThreadGroup() = default;
    ~ThreadGroup() { stop_and_join(); }
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Throws std::system_error when no thread can be started.
    void start(std::function<void(std::stop_token)> body);
    // How many of the threads have not ended yet.
    std::size_t running();
    // Asks every thread to stop, without waiting for them.
    void request_stop();
    // Asks every thread to stop and waits for all of them, including any they start meanwhile.
    void stop_and_join();

private:
    struct Member {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    std::mutex mutex_;
    std::vector<Member> members_;
};

}  // namespace dropvane

#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "app/state.h"
#include "platform/hash.h"

namespace dropvane {

// The SHA-256 of each file as stored, taken on a thread of its own once the file is complete,
// so that no request waits on it, and written into the file's inbox entry for the desktop page.
class ReceivedDigests {
public:
    explicit ReceivedDigests(SharedState state);
    // Stops the digest under way, if any, and joins the thread.
    ~ReceivedDigests();
    ReceivedDigests(const ReceivedDigests&) = delete;
    ReceivedDigests& operator=(const ReceivedDigests&) = delete;

    // Queues the inbox entry `received_id`, whose file is stored at `path`.
    void add(std::uint64_t received_id, std::filesystem::path path);

private:
    void run(std::stop_token stop);

    SharedState state_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::uint64_t, std::filesystem::path>> waiting_;
    std::jthread thread_;  // last: started once the rest is there, stopped and joined first
};

// Lower-case hexadecimal, two digits a byte.
std::string hex_digest(const platform::Sha256& digest);

}  // namespace dropvane

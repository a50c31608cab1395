#include "server/received_digests.h"

#include <optional>

#include "platform/hash.h"
#include "util/stop_wait.h"

namespace dropvane {

ReceivedDigests::ReceivedDigests(SharedState state)
    : state_(std::move(state)), thread_([this](std::stop_token stop) { run(stop); }) {}

ReceivedDigests::~ReceivedDigests() {
    thread_.request_stop();
    wake_.notify_all();
}

void ReceivedDigests::add(std::uint64_t received_id, std::filesystem::path path) {
    {
        std::lock_guard lock(mutex_);
        waiting_.emplace_back(received_id, std::move(path));
    }
    wake_.notify_one();
}

void ReceivedDigests::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        std::pair<std::uint64_t, std::filesystem::path> next;
        {
            std::unique_lock lock(mutex_);
            // The stop token is looked at every stop_poll rather than through a stop callback
            // (util/stop_wait.h says why).
            if (!wake_.wait_for(lock, stop_poll, [&] { return !waiting_.empty() || stop.stop_requested(); })) continue;
            if (waiting_.empty()) continue;
            next = std::move(waiting_.front());
            waiting_.pop_front();
        }
        // A file moved or deleted since it was stored, or a stop, leaves the entry without one.
        std::optional<platform::Sha256> digest = platform::sha256_of_file(next.second, stop);
        if (!digest) continue;
        std::string hex = hex_digest(*digest);
        state_->with_lock([&](AppState& s) { set_received_digest(s.inbox, next.first, hex); });
    }
}

std::string hex_digest(const platform::Sha256& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (std::uint8_t byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xF];
    }
    return hex;
}

}  // namespace dropvane

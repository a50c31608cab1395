/*
 * Tracks clients by key in two independent tables: one remembers when each was last seen, the
 * other counts running transfers against the caps. Ages are checked only when a call passes in the
 * time, so entries linger until the next touch or prune.
 */
#include "app/clients.h"

#include <algorithm>

namespace dropvane {

void ClientTable::touch(const std::string& key, MonotonicClock::time_point now, std::size_t cap) {
    prune(now);
    if (auto it = seen_.find(key); it != seen_.end()) {
        it->second = now;
    } else if (seen_.size() < cap) {
        seen_.emplace(key, now);
    }
}

// Clients seen within the last ten whole seconds stay counted; an instant in the future
// (the clock went backwards) cannot be aged and stays too.
void ClientTable::prune(MonotonicClock::time_point now) {
    std::erase_if(seen_, [&](const auto& entry) {
        return now >= entry.second &&
               std::chrono::duration_cast<std::chrono::seconds>(now - entry.second) >= client_timeout;
    });
}

std::optional<MonotonicClock::time_point> ClientTable::seen_at(const std::string& key) const {
    auto it = seen_.find(key);
    if (it == seen_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> ClientTable::keys() const {
    std::vector<std::string> keys;
    keys.reserve(seen_.size());
    for (const auto& [key, seen] : seen_) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

bool TransferTable::begin(const std::string& client, const LoadCaps& caps) {
    if (total_ >= caps.transfers) return false;
    auto it = by_client_.find(client);
    // Looked up with find, so that a refused client gets no empty entry.
    if (it != by_client_.end() && it->second >= caps.transfers_per_client) return false;
    ++by_client_[client];
    ++total_;
    return true;
}

// Must be called exactly once for each begin that returned true, or the total drifts. A client's
// entry goes with its last transfer.
void TransferTable::end(const std::string& client) {
    auto it = by_client_.find(client);
    if (it != by_client_.end() && --it->second == 0) by_client_.erase(it);
    --total_;
}

}  // namespace dropvane

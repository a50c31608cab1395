#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/clock.h"
#include "app/limits.h"

// What the state keeps by client key (a phone's address): when each was last
// seen, and the transfers each has under way.

namespace dropvane {

// The clients seen within client_timeout: the phones the desktop page counts as connected.
class ClientTable {
public:
    // Marks `key` as seen at `now`, after forgetting those not seen for a while; a new one
    // past `cap` is not remembered.
    void touch(const std::string& key, MonotonicClock::time_point now, std::size_t cap);
    // Forgets the clients not seen within client_timeout of `now`.
    void prune(MonotonicClock::time_point now);
    void clear() { seen_.clear(); }

    bool contains(const std::string& key) const { return seen_.contains(key); }
    std::optional<MonotonicClock::time_point> seen_at(const std::string& key) const;
    std::size_t size() const { return seen_.size(); }
    // In byte order.
    std::vector<std::string> keys() const;

private:
    std::unordered_map<std::string, MonotonicClock::time_point> seen_;
};

// The downloads and upload chunks under way, by client and in total.
class TransferTable {
public:
    // Counts one more for `client`; false, counting nothing, when the client or everyone
    // has as many under way as `caps` allow.
    bool begin(const std::string& client, const LoadCaps& caps);
    void end(const std::string& client);
    std::size_t size() const { return total_; }

private:
    std::unordered_map<std::string, std::size_t> by_client_;
    std::size_t total_ = 0;
};

}  // namespace dropvane

#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace dropvane {

// Counts pieces of costly work under way, by client and in all, each held by a slot that
// gives itself back when it goes.
class WorkSlots {
public:
    WorkSlots(std::size_t total, std::size_t per_client) : total_(total), per_client_(per_client) {}
    WorkSlots(const WorkSlots&) = delete;
    WorkSlots& operator=(const WorkSlots&) = delete;

    class Slot {
    public:
        Slot(Slot&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), client_(std::move(other.client_)) {}
        Slot& operator=(Slot&& other) noexcept {
            if (this != &other) {
                if (owner_) owner_->give_back(client_);
                owner_ = std::exchange(other.owner_, nullptr);
                client_ = std::move(other.client_);
            }
            return *this;
        }
        ~Slot() {
            if (owner_) owner_->give_back(client_);
        }

    private:
        friend class WorkSlots;
        Slot(WorkSlots& owner, std::string client) : owner_(&owner), client_(std::move(client)) {}
        WorkSlots* owner_;
        std::string client_;
    };

    // A slot for `client`, or nothing when it or everyone holds as many as allowed.
    std::optional<Slot> try_take(const std::string& client) {
        std::lock_guard lock(mutex_);
        std::size_t& mine = by_client_[client];
        if (in_use_ >= total_ || mine >= per_client_) {
            if (mine == 0) by_client_.erase(client);
            return std::nullopt;
        }
        ++mine;
        ++in_use_;
        return Slot(*this, client);
    }

private:
    void give_back(const std::string& client) {
        std::lock_guard lock(mutex_);
        --in_use_;
        if (auto found = by_client_.find(client); found != by_client_.end() && --found->second == 0)
            by_client_.erase(found);
    }

    const std::size_t total_;
    const std::size_t per_client_;
    std::mutex mutex_;
    std::size_t in_use_ = 0;
    std::map<std::string, std::size_t> by_client_;
};

}  // namespace dropvane

/*
 * Pairs a hash map of CRC values with a list of paths in order of use. A map value holds its
 * path's place in that list, so a use moves it to the front without a search. One mutex guards
 * both, the byte count and the set of paths being computed. `find_or_compute` claims a path in
 * that set, computes with the mutex released, stores, then wakes the waiters.
 */
#include "folders/crc_cache.h"

namespace dropvane {

std::optional<std::uint32_t> CrcCache::find(const std::string& path, platform::FileStamp stamp) {
    std::lock_guard lock(mutex_);
    auto found = values_.find(path);
    // A value with another stamp counts as missing, but stays until `store` overwrites it or it
    // ages out.
    if (found == values_.end() || found->second.stamp != stamp) return std::nullopt;
    by_age_.splice(by_age_.begin(), by_age_, found->second.age);
    return found->second.crc;
}

void CrcCache::store(const std::string& path, platform::FileStamp stamp, std::uint32_t crc) {
    if (path.size() > max_key_bytes_ || max_entries_ == 0) return;
    std::lock_guard lock(mutex_);
    auto found = values_.find(path);
    if (found != values_.end()) {
        found->second.stamp = stamp;
        found->second.crc = crc;
        by_age_.splice(by_age_.begin(), by_age_, found->second.age);
        return;
    }
    // The path fits an empty cache, as checked above, so the loop ends with room for it.
    while (!by_age_.empty() && (values_.size() >= max_entries_ || key_bytes_ + path.size() > max_key_bytes_)) {
        key_bytes_ -= by_age_.back().size();
        values_.erase(by_age_.back());
        by_age_.pop_back();
    }
    by_age_.push_front(path);
    values_.emplace(path, Value{stamp, crc, by_age_.begin()});
    key_bytes_ += path.size();
}

Result<std::uint32_t> CrcCache::find_or_compute(const std::string& path, platform::FileStamp stamp,
                                                const WorkStop& stop,
                                                const std::function<Result<std::uint32_t>()>& compute) {
    // How often a waiting caller asks whether its phone is still there.
    constexpr std::chrono::milliseconds stop_poll(100);
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (auto found = values_.find(path); found != values_.end() && found->second.stamp == stamp)
                return found->second.crc;
            // The claim is by path alone, so callers with different stamps take turns too.
            if (computing_.insert(path).second) break;
            if (stop.requested()) return std::errc::operation_canceled;
            computed_.wait_for(lock, stop_poll);
        }
    }
    // Whatever way `compute` ends, the path is free again and the waiters look.
    struct Done {
        CrcCache& cache;
        const std::string& path;
        ~Done() {
            {
                std::lock_guard lock(cache.mutex_);
                cache.computing_.erase(path);
            }
            cache.computed_.notify_all();
        }
    } done{*this, path};
    Result<std::uint32_t> crc = compute();
    // Stored before `done` frees the path, or a woken waiter would miss the value and compute it
    // again.
    if (!crc.is_error()) store(path, stamp, *crc);
    return crc;
}

std::size_t CrcCache::size() const {
    std::lock_guard lock(mutex_);
    return values_.size();
}

CrcCache& shared_crc_cache() {
    static CrcCache cache(100'000, 16 * 1024 * 1024);
    return cache;
}

}  // namespace dropvane

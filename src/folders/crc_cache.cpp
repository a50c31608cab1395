/*
 * Pairs a map of CRCs with a list of paths ordered by last use. Each map value holds the iterator
 * of its path's list node, so the two change together under the mutex.
 */
#include "folders/crc_cache.h"

namespace dropvane {

std::optional<std::uint32_t> CrcCache::find(const std::string& path, platform::FileStamp stamp) {
    std::lock_guard lock(mutex_);
    auto found = values_.find(path);
    if (found == values_.end() || found->second.stamp != stamp) return std::nullopt;
    // splice moves the node without invalidating the iterators kept in values_.
    by_age_.splice(by_age_.begin(), by_age_, found->second.age);
    return found->second.crc;
}

void CrcCache::store(const std::string& path, platform::FileStamp stamp, std::uint32_t crc) {
    // A path over the whole byte limit would empty the cache below and still not fit.
    if (path.size() > max_key_bytes_ || max_entries_ == 0) return;
    std::lock_guard lock(mutex_);
    auto found = values_.find(path);
    if (found != values_.end()) {
        found->second.stamp = stamp;
        found->second.crc = crc;
        by_age_.splice(by_age_.begin(), by_age_, found->second.age);
        return;
    }
    while (!by_age_.empty() && (values_.size() >= max_entries_ || key_bytes_ + path.size() > max_key_bytes_)) {
        key_bytes_ -= by_age_.back().size();
        // The key is a reference into the list node, so the node goes last.
        values_.erase(by_age_.back());
        by_age_.pop_back();
    }
    by_age_.push_front(path);
    values_.emplace(path, Value{stamp, crc, by_age_.begin()});
    key_bytes_ += path.size();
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

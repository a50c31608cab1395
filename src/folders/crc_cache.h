#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "folders/work_stop.h"
#include "platform/files.h"
#include "util/result.h"

namespace dropvane {

// CRC-32 values of whole files, by path, size and time of change, so that resuming a
// folder's archive need not read again the files it has already sent. Bounded: past
// `max_entries` or `max_key_bytes` of paths the least recently used value goes. Safe to
// use from several threads.
class CrcCache {
public:
    CrcCache(std::size_t max_entries, std::size_t max_key_bytes)
        : max_entries_(max_entries), max_key_bytes_(max_key_bytes) {}

    std::optional<std::uint32_t> find(const std::string& path, platform::FileStamp stamp);
    void store(const std::string& path, platform::FileStamp stamp, std::uint32_t crc);

    // The stored value, else what `compute` finds, which is stored. Only one caller computes a
    // path's value at a time: others asking meanwhile wait for its result, and compute it
    // themselves only when it failed. A wait ends early, with std::errc::operation_canceled,
    // once `stop` is requested.
    Result<std::uint32_t> find_or_compute(const std::string& path, platform::FileStamp stamp, const WorkStop& stop,
                                          const std::function<Result<std::uint32_t>()>& compute);

    std::size_t size() const;

private:
    struct Value {
        platform::FileStamp stamp;
        std::uint32_t crc = 0;
        std::list<std::string>::iterator age;
    };

    const std::size_t max_entries_;
    const std::size_t max_key_bytes_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Value> values_;
    std::list<std::string> by_age_;  // most recently used first
    std::size_t key_bytes_ = 0;
    std::unordered_set<std::string> computing_;
    std::condition_variable computed_;
};

// The program's one cache: 100,000 files, 16 MiB of paths (about 30 MiB at most in all).
CrcCache& shared_crc_cache();

}  // namespace dropvane

#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "app/state.h"
#include "server/http.h"

namespace dropvane {

// Shows a download in the inbox while its body goes out, and takes it away when the
// download ends, however it ends.
class DownloadWatch {
public:
    DownloadWatch(SharedState state, const Request& request, const ShareItem& item);
    DownloadWatch(const DownloadWatch&) = delete;
    DownloadWatch& operator=(const DownloadWatch&) = delete;
    ~DownloadWatch();

    // Shows the download, whose body begins at `start` of `total` bytes (none: unsized);
    // returns the count of its bytes sent, for the sender to raise.
    std::atomic<std::uint64_t>& begin(std::uint64_t start, std::optional<std::uint64_t> total);

private:
    SharedState state_;
    std::string user_agent_;
    Download download_;
    std::uint64_t id_ = 0;  // 0 until shown
};

}  // namespace dropvane

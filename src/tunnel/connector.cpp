#include "tunnel/connector.h"

#include <mutex>
#include <set>
#include <vector>

#include "platform/files.h"
#include "platform/hash.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tunnel/tools.h"
#include "util/text.h"

namespace dropvane {
namespace fs = std::filesystem;

namespace {

// A file that cannot be hashed gives nothing, which equals no pinned hash, so such a download is
// refused.
std::optional<std::string> sha256_hex(const fs::path& path) {
    auto digest = platform::sha256_of_file(path);
    if (!digest) return std::nullopt;
    return hex_lower(*digest);
}

fs::path connector_file_name() { return platform::path_from_utf8(platform::executable_file_name("cloudflared")); }

bool is_usable(const fs::path& place) {
    auto info = platform::stat_follow(place);
    return info && info->size > connector_size_threshold;
}

// A temporary download file that no other download of this program writes meanwhile.
class DownloadFile {
public:
    explicit DownloadFile(const fs::path& folder) {
        std::lock_guard lock(mutex_);
        // Takes the first number whose path is not in the set: while "cloudflared.download" is
        // held, the next run in the same folder gets "cloudflared.2.download".
        for (int n = 1; !in_use_.insert(path_ = folder / name(n)).second; ++n) {
        }
    }
    // Frees only the name and leaves the file on disk alone.
    ~DownloadFile() {
        std::lock_guard lock(mutex_);
        in_use_.erase(path_);
    }
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    const fs::path& path() const { return path_; }

private:
    static fs::path name(int n) {
        return n == 1 ? "cloudflared.download" : "cloudflared." + std::to_string(n) + ".download";
    }

    static inline std::mutex mutex_;
    static inline std::set<fs::path> in_use_;
    fs::path path_;
};

}  // namespace

std::optional<fs::path> find_connector(const TunnelSetup& setup) {
    const fs::path file_name = connector_file_name();
    std::vector<fs::path> places{setup.data_folder / file_name};
    if (setup.program_folder && !setup.program_folder->empty()) places.push_back(*setup.program_folder / file_name);
    if (auto on_path = platform::find_program("cloudflared", setup.search_path)) places.push_back(*on_path);
    for (const fs::path& place : places) {
        if (is_usable(place)) return place;
    }
    return std::nullopt;
}

ConnectorOutcome download_connector(const TunnelSetup& setup, std::stop_token stop,
                                    const std::function<void(std::uint64_t)>& progress) {
    const DownloadFile download_file(setup.data_folder);
    const fs::path& download = download_file.path();
    auto curl_status = curl_download(setup, download, stop, progress);
    auto info = platform::stat_follow(download);
    // Downloaded code runs only if it is the pinned release.
    bool good = curl_status && curl_status->success() && info && info->size >= connector_size_threshold &&
                sha256_hex(download) == ascii_lower(setup.connector_sha256);
    std::error_code ec;
    if (!good) {
        fs::remove(download, ec);  // it may not even exist
        return {{}, "dl_fail"};
    }
    const fs::path installed = setup.data_folder / connector_file_name();
    fs::permissions(download, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (!ec) fs::rename(download, installed, ec);
    if (ec) return {{}, "save_fail"};
    return {installed, {}};
}

}  // namespace dropvane

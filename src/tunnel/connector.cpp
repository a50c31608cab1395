#include "tunnel/connector.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/checksum.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tunnel/tools.h"
#include "tunnel/tunnel.h"

namespace dropvane {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> sha256_hex(const fs::path& path) {
    std::error_code ec;
    platform::File file = platform::File::open(path, platform::File::Mode::read, ec);
    if (ec) return std::nullopt;
    platform::Sha256 hash;
    std::vector<char> buffer(1 << 16);
    for (std::uint64_t offset = 0;;) {
        std::size_t n = file.read_at(offset, buffer.data(), buffer.size(), ec);
        if (ec) return std::nullopt;
        if (n == 0) break;
        hash.update(buffer.data(), n);
        offset += n;
    }
    auto digest = hash.finish();
    if (!digest) return std::nullopt;
    std::string hex;
    for (std::uint8_t byte : *digest) {
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 15];
    }
    return hex;
}

std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

bool is_usable(const fs::path& place) {
    auto info = platform::stat_follow(place);
    return info && info->size > connector_size_threshold;
}

}  // namespace

ConnectorOutcome ensure_connector(const SharedState& state, std::uint64_t generation, const TunnelSetup& setup) {
    const fs::path installed = setup.data_folder / "cloudflared";
    std::vector<fs::path> places{installed};
    if (setup.program_folder && !setup.program_folder->empty()) places.push_back(*setup.program_folder / "cloudflared");
    if (auto on_path = platform::find_program("cloudflared", setup.search_path)) places.push_back(*on_path);
    for (const fs::path& place : places) {
        if (is_usable(place)) return {place, {}};
    }

    (void)set_tunnel_status(state, generation, {TunnelStatus::State::dl, {}});  // an outdated run downloads all the same
    const fs::path download = setup.data_folder / "cloudflared.download";
    auto exit_code = curl_download(setup, download);
    auto info = platform::stat_follow(download);
    // Downloaded code runs only if it is the pinned release.
    bool good = exit_code == 0 && info && info->size >= connector_size_threshold &&
                sha256_hex(download) == lower_case(setup.connector_sha256);
    std::error_code ec;
    if (!good) {
        fs::remove(download, ec);  // it may not even exist
        return {{}, "dl_fail"};
    }
    fs::permissions(download, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (!ec) fs::rename(download, installed, ec);
    if (ec) return {{}, "save_fail"};
    return {installed, {}};
}

}  // namespace dropvane

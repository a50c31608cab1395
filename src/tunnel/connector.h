#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "tunnel/setup.h"

namespace dropvane {

// A connector file is taken only when it is larger than this; a download only when it
// is at least this large.
inline constexpr std::uint64_t connector_size_threshold = 1'000'000;

// The first usable connector: in the data folder, beside the program, then on PATH.
std::optional<std::filesystem::path> find_connector(const TunnelSetup& setup);

struct ConnectorOutcome {
    std::filesystem::path program;  // the connector to run; empty on failure
    std::string failure;            // "dl_fail" or "save_fail" on failure
};

// Downloads the pinned release into the data folder. The download goes to
// "cloudflared.download", or to a file of its own while another run's download still uses
// that name (an outdated run may finish its own). Once `stop` is requested the download
// ends at once, as a failed one.
ConnectorOutcome download_connector(const TunnelSetup& setup, std::stop_token stop = {},
                                    const std::function<void(std::uint64_t)>& progress = {});

}  // namespace dropvane

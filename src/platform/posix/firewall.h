#pragma once

#include <filesystem>
#include <optional>

#include "platform/firewall.h"

namespace dropvane::platform {

// ufw as its configuration files under `root` describe it ("/" on a real system): whether it
// is enabled, its default policy for incoming connections and, where the rules file can be
// read, whether a rule lets the ports in. Nothing when ufw is not installed.
std::optional<FirewallReport> read_ufw(const std::filesystem::path& root, std::uint16_t first_port,
                                       std::uint16_t last_port);

}  // namespace dropvane::platform

#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>

namespace dropvane::platform {

using Sha256 = std::array<std::uint8_t, 32>;

// The SHA-256 digest of the file's content; nothing if it cannot be read whole, or when
// `stop` is requested before the end.
std::optional<Sha256> sha256_of_file(const std::filesystem::path& path, std::stop_token stop = {});

}  // namespace dropvane::platform

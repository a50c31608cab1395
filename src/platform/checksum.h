#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace dropvane::platform {

// The CRC-32 of ZIP and gzip, continued over `size` more bytes from `crc` (0 to begin).
std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size);

using Sha256Digest = std::array<std::uint8_t, 32>;

// A SHA-256 hash of data given in pieces, from the system's cryptographic library.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    // The digest of everything given; nothing if the library failed at any step.
    std::optional<Sha256Digest> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace dropvane::platform

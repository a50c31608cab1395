/*
 * Computes CRC-32 through zlib and SHA-256 through the system's CNG library, cutting long input
 * into pieces that fit the 32-bit lengths both take. The SHA-256 side carries one `ok` flag from
 * construction to finish: the first failure clears it, later updates then do nothing, and finish
 * returns nothing.
 */
#include "platform/checksum.h"

#include <windows.h>
#include <bcrypt.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

namespace dropvane::platform {

// Data may come in parts: pass 0 first, then each result with the next part. With size 0 the value
// comes back unchanged.
std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size) {
    auto bytes = static_cast<const Bytef*>(data);
    while (size > 0) {
        auto piece = static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
        crc = static_cast<std::uint32_t>(::crc32(crc, bytes, piece));
        bytes += piece;
        size -= piece;
    }
    return crc;
}

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = false;
    // The hash is destroyed before the provider it was created from; either may be null after a
    // failed construction.
    ~State() {
        if (hash) BCryptDestroyHash(hash);
        if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    // The system allocates the hash object itself when given no buffer for it.
    state_->ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
                 BCRYPT_SUCCESS(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
    auto bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    while (state_->ok && size > 0) {
        auto piece = static_cast<ULONG>(std::min<std::size_t>(size, std::numeric_limits<ULONG>::max()));
        state_->ok = BCRYPT_SUCCESS(BCryptHashData(state_->hash, bytes, piece, 0));
        bytes += piece;
        size -= piece;
    }
}

std::optional<Sha256Digest> Sha256::finish() {
    Sha256Digest digest;
    if (!state_->ok || !BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest.data(), digest.size(), 0))) {
        return std::nullopt;
    }
    // A finished hash takes no more data, so a second finish returns nothing.
    state_->ok = false;
    return digest;
}

}  // namespace dropvane::platform

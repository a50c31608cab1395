/*
 * Computes checksums over data that arrives in pieces: crc32 extends a running value through
 * ISA-L, and Sha256 feeds an OpenSSL context. A failure in the constructor or in update clears the
 * shared ok flag, so it surfaces as nullopt from finish.
 */
#include "platform/checksum.h"

#include <isa-l/crc.h>
#include <openssl/evp.h>

namespace dropvane::platform {

std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size) {
    return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), size);
}

struct Sha256::State {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ok = state_->context && EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
    if (state_->ok) state_->ok = EVP_DigestUpdate(state_->context.get(), data, size) == 1;
}

std::optional<Sha256Digest> Sha256::finish() {
    Sha256Digest digest;
    unsigned int length = 0;
    if (!state_->ok || EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) != 1 ||
        length != digest.size()) {
        return std::nullopt;
    }
    // The context is spent: a later update does nothing and a second finish gives nullopt.
    state_->ok = false;
    return digest;
}

}  // namespace dropvane::platform

/*
 * Hashes a file's contents with OpenSSL's SHA-256, feeding it in 64 KiB blocks so memory use
 * doesn't grow with the file. The stop token is checked after each read, and a stop gives the same
 * empty result as a failure.
 */
#include "platform/hash.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "platform/files.h"

namespace dropvane::platform {

std::optional<Sha256> sha256_of_file(const std::filesystem::path& path, std::stop_token stop) {
    Result<File> file = File::open(path, File::Mode::read);
    if (file.is_error()) return std::nullopt;
    std::error_code ec;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::vector<char> buffer(1 << 16);
    for (std::uint64_t offset = 0;;) {
        std::size_t n = file->read_at(offset, buffer.data(), buffer.size(), ec);
        if (ec || stop.stop_requested()) return std::nullopt;
        if (n == 0) break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), n) != 1) return std::nullopt;
        // A short read is fine: the offset moves by what arrived, and only 0 bytes ends the loop.
        offset += n;
    }
    Sha256 digest;
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) return std::nullopt;
    return digest;
}

}  // namespace dropvane::platform

/*
 * Computes a file's SHA-256 through Windows' own crypto library, reading 64 KiB at a time so
 * memory use stays the same for large files; a stop request or a failed step gives an empty
 * result.
 */
#include "platform/hash.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

#include "platform/files.h"

namespace dropvane::platform {

std::optional<Sha256> sha256_of_file(const std::filesystem::path& path, std::stop_token stop) {
    Result<File> file = File::open(path, File::Mode::read);
    if (file.is_error()) return std::nullopt;
    std::error_code ec;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        return std::nullopt;
    }
    BCRYPT_HASH_HANDLE hash = nullptr;
    // Given no buffer, the system keeps the hash object itself.
    bool ok = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    std::vector<unsigned char> buffer(1 << 16);
    for (std::uint64_t offset = 0; ok;) {
        std::size_t n = file->read_at(offset, buffer.data(), buffer.size(), ec);
        if (ec || stop.stop_requested()) ok = false;
        // A read of zero bytes is the end of the file and leaves ok true, so an empty file still
        // gets a digest.
        if (!ok || n == 0) break;
        ok = BCRYPT_SUCCESS(BCryptHashData(hash, buffer.data(), static_cast<ULONG>(n), 0));
        offset += n;
    }
    Sha256 digest;
    ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    // Failures inside the loop also come through here instead of returning early, so both handles
    // are released.
    if (hash) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!ok) return std::nullopt;
    return digest;
}

}  // namespace dropvane::platform

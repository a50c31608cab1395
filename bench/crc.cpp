// Throughput of the two CRC-32 candidates for archive entries: zlib's crc32 and
// ISA-L's crc32_gzip_refl, fed 1 MiB pieces as the folder producer feeds them.
#include <isa-l/crc.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr std::size_t piece_size = 1 << 20;
// The braces make 4 a size_t before the shift, since 4 << 30 does not fit a 32-bit int. The total
// must stay a multiple of piece_size (here 4096 pieces), or the loop would hash more bytes than
// the speed is computed from.
constexpr std::size_t total_bytes = std::size_t{4} << 30;

// Each call continues from the CRC of the call before, so the repeated piece counts as one long
// stream. The final value leaves through result, which lets main compare the two libraries.
template <typename Crc>
double gib_per_second(const std::vector<unsigned char>& data, Crc crc, std::uint32_t& result) {
    auto start = std::chrono::steady_clock::now();
    std::uint32_t value = 0;
    for (std::size_t done = 0; done < total_bytes; done += piece_size) value = crc(value, data.data(), piece_size);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result = value;
    return double(total_bytes) / double(1 << 30) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    std::vector<unsigned char> data(piece_size);
    // The fixed seed gives the same bytes in every run.
    std::mt19937 random(42);
    for (auto& byte : data) byte = static_cast<unsigned char>(random());

    std::uint32_t zlib_crc = 0, isal_crc = 0;
    // Both lambdas have one signature so that the same template can time them; piece_size fits the
    // narrower uInt that zlib takes.
    auto zlib_fn = [](std::uint32_t crc, const unsigned char* p, std::size_t n) {
        return static_cast<std::uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
    };
    auto isal_fn = [](std::uint32_t crc, const unsigned char* p, std::size_t n) {
        return crc32_gzip_refl(crc, p, static_cast<std::uint64_t>(n));
    };
    for (int round = 0; round < rounds; ++round) {
        double zlib_speed = gib_per_second(data, zlib_fn, zlib_crc);
        double isal_speed = gib_per_second(data, isal_fn, isal_crc);
        std::printf("round %d  zlib crc32: %6.2f GiB/s   isa-l crc32_gzip_refl: %6.2f GiB/s   same result: %s\n",
                    round + 1, zlib_speed, isal_speed, zlib_crc == isal_crc ? "yes" : "NO");
    }
    return zlib_crc == isal_crc ? 0 : 1;
}

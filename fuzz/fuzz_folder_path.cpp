// The folders a phone names for a file sent inside a folder: each segment a safe file name,
// none that climbs or starts at the top, and the whole bounded; or the path refused.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/limits.h"
#include "fuzz/check.h"
#include "server/file_names.h"
#include "util/text.h"

using namespace dropvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view path(reinterpret_cast<const char*>(data), size);
    auto segments = folder_path_segments(path);
    if (!segments) return 0;
    FUZZ_CHECK(!path.empty() && path.size() <= max_folder_path_bytes);
    FUZZ_CHECK(!segments->empty() && segments->size() <= max_folder_depth);
    for (const std::string& segment : *segments) {
        FUZZ_CHECK(!segment.empty() && segment != "." && segment != "..");
        FUZZ_CHECK(segment.find_first_of("/\\:") == std::string::npos);
        FUZZ_CHECK(is_valid_utf8(segment));
        // Already a safe name: the name rules leave it as it is (but for white space at its
        // start, which a cut to the longest name may leave and which is not trimmed again).
        if (trim_unicode_space(segment).size() == segment.size()) FUZZ_CHECK(sanitize_file_name(segment) == segment);
    }
    // Joined, the segments give a path that is taken as the same folders.
    bool trimmed = true;
    for (const std::string& segment : *segments) trimmed = trimmed && trim_unicode_space(segment).size() == segment.size();
    // (A segment may grow, as "..." becomes "file": past the bound the joined path is refused.)
    std::string joined = joined_folder(*segments);
    if (trimmed && joined.size() <= max_folder_path_bytes) FUZZ_CHECK(folder_path_segments(joined) == segments);
    return 0;
}

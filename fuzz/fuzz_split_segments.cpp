// The path of a request target split at "/".
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "server/url.h"

using namespace dropvane;

namespace {

bool only_slashes(const char* begin, const char* end) {
    return std::all_of(begin, end, [](char c) { return c == '/'; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view path(reinterpret_cast<const char*>(data), size);
    const char* end = path.data() + path.size();

    // The segments are the runs of the path between slashes, in order, as views into it
    // (routing keeps them while the request lives).
    const char* cursor = path.data();
    bool first = true;
    for (std::string_view segment : split_segments(path)) {
        FUZZ_CHECK(!segment.empty());
        FUZZ_CHECK(segment.find('/') == std::string_view::npos);
        FUZZ_CHECK(segment.data() >= cursor && segment.data() + segment.size() <= end);
        FUZZ_CHECK(only_slashes(cursor, segment.data()));
        FUZZ_CHECK(first || segment.data() > cursor);
        cursor = segment.data() + segment.size();
        first = false;
    }
    FUZZ_CHECK(only_slashes(cursor, end));
    return 0;
}

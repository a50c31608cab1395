// The Range header of a download, against files of any size.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "server/ranges.h"
#include "util/text.h"

using namespace dropvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte picks the file's size: small ones, where every edge is near, or any
    // 64-bit size taken from the next eight bytes.
    if (size < 1) return 0;
    std::uint64_t file_size = data[0] < 0xF0 ? data[0] : 0;
    std::size_t used = 1;
    if (data[0] >= 0xF0 && size >= 9) {
        std::memcpy(&file_size, data + 1, 8);
        used = 9;
    }
    std::string_view value(reinterpret_cast<const char*>(data) + used, size - used);

    using Kind = RangeRequest::Kind;
    RangeRequest range = parse_range(value, file_size);
    if (range.kind == Kind::range) {
        FUZZ_CHECK(range.first <= range.last && range.last < file_size);
    }
    std::string_view trimmed = trim_unicode_space(value);
    if (!trimmed.starts_with("bytes=")) {
        FUZZ_CHECK(range.kind == Kind::whole);
        return 0;
    }
    FUZZ_CHECK(range.kind != Kind::whole);
    if (file_size == 0) FUZZ_CHECK(range.kind == Kind::unsatisfiable);

    // Only the first of several ranges counts.
    FUZZ_CHECK(parse_range(std::string(value) + ",0-0,", file_size) == range);
    // A suffix range always ends at the file's end.
    if (range.kind == Kind::range && trimmed.substr(6).starts_with("-")) FUZZ_CHECK(range.last == file_size - 1);
    return 0;
}

// The query string of a request target.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "server/url.h"
#include "util/text.h"

using namespace dropvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Query query = parse_query(text);

    FUZZ_CHECK(query.size() <= static_cast<std::size_t>(std::count(text.begin(), text.end(), '&')) + 1);
    for (const auto& [key, value] : query) {
        FUZZ_CHECK(!key.empty());
        FUZZ_CHECK(is_valid_utf8(key));
        FUZZ_CHECK(is_valid_utf8(value));
        // The numbers of an upload's query ("o", "t", "m", "c"): a value is one when it is
        // only digits after at most one "+", and then it is that number.
        std::string_view digits(value);
        if (digits.starts_with('+')) digits.remove_prefix(1);
        bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
        std::optional<std::uint64_t> number = parse_unsigned_decimal(value);
        if (!all_digits) FUZZ_CHECK(!number);
        if (number) {
            std::size_t first = std::min(digits.find_first_not_of('0'), digits.size() - 1);
            FUZZ_CHECK(std::to_string(*number) == digits.substr(first));
        }
    }

    // Pieces stand alone: parsing the text on each side of an "&" and letting the right
    // side win gives the same map.
    std::size_t amp = text.find('&', text.size() / 2);
    if (amp == std::string_view::npos) amp = text.rfind('&');
    if (amp != std::string_view::npos) {
        Query merged = parse_query(text.substr(0, amp));
        for (auto& [key, value] : parse_query(text.substr(amp + 1))) merged.insert_or_assign(key, value);
        FUZZ_CHECK(merged == query);
    }
    return 0;
}

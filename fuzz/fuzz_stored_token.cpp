// What a stored "token.txt" may hold: the UTF-8 test and repair, the Unicode trim and the
// token rule, composed as the token is loaded.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/settings.h"
#include "fuzz/check.h"
#include "util/text.h"

using namespace dropvane;

namespace {

bool is_ascii_letter_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool within(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view content(reinterpret_cast<const char*>(data), size);

    bool valid = is_valid_utf8(content);
    std::string repaired = to_valid_utf8(content);
    FUZZ_CHECK(is_valid_utf8(repaired));
    FUZZ_CHECK(valid == (repaired == content));
    FUZZ_CHECK(to_valid_utf8(repaired) == repaired);

    std::string_view trimmed = trim_unicode_space(content);
    FUZZ_CHECK(within(trimmed, content));
    std::string_view again = trim_unicode_space(trimmed);
    FUZZ_CHECK(again.data() == trimmed.data() && again.size() == trimmed.size());
    if (valid) {
        // Only whole characters of white space were cut.
        std::string_view before = content.substr(0, trimmed.data() - content.data());
        std::string_view after = content.substr(before.size() + trimmed.size());
        FUZZ_CHECK(is_valid_utf8(trimmed) && is_valid_utf8(before) && is_valid_utf8(after));
        FUZZ_CHECK(trim_unicode_space(before).empty() && trim_unicode_space(after).empty());
    }

    // The stored token is kept only when it is valid UTF-8 and, trimmed, 10 or more
    // ASCII letters and digits: such a token needs no trimming.
    for (std::string_view text : {content, trimmed}) {
        bool rule = text.size() >= 10;
        for (char c : text) rule = rule && is_ascii_letter_or_digit(c);
        FUZZ_CHECK(is_acceptable_token(text) == rule);
    }
    if (is_acceptable_token(content)) FUZZ_CHECK(valid && trimmed.size() == content.size());
    return 0;
}

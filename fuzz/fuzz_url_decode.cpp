// Percent-decoding of paths and queries: any bytes in, valid UTF-8 out, escapes undone.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "server/url.h"
#include "util/text.h"

using namespace dropvane;

namespace {

void append_escape(std::string& out, unsigned char byte, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    out += '%';
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    for (bool plus_means_space : {false, true}) {
        std::string decoded = url_decode(text, plus_means_space);
        FUZZ_CHECK(is_valid_utf8(decoded));
        FUZZ_CHECK(decoded.size() <= 3 * text.size());  // a byte becomes at most one U+FFFD
    }

    // "+" never belongs to an escape, so turning it into a space first is the same.
    std::string spaced(text);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    FUZZ_CHECK(url_decode(text, true) == url_decode(spaced, false));

    if (text.find_first_of("%+") == std::string_view::npos) {
        FUZZ_CHECK(url_decode(text, true) == to_valid_utf8(text));
    }

    // Escaping every byte, or only the bytes that mean something, gives the text back.
    std::string all_escaped, some_escaped;
    all_escaped.reserve(3 * text.size());
    some_escaped.reserve(3 * text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        append_escape(all_escaped, byte, i % 2 == 0);
        if (byte == '%' || byte == '+') {
            append_escape(some_escaped, byte, i % 2 == 1);
        } else {
            some_escaped += text[i];
        }
    }
    FUZZ_CHECK(url_decode(all_escaped, true) == to_valid_utf8(text));
    FUZZ_CHECK(url_decode(some_escaped, true) == to_valid_utf8(text));
    return 0;
}

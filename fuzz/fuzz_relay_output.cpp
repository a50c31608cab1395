// What curl writes for a call to the relay service: a JSON body, a line feed, the status.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "tunnel/relay.h"

using namespace dropvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view output(reinterpret_cast<const char*>(data), size);
    auto answer = parse_relay_output(output);
    if (output.find('\n') == std::string_view::npos) FUZZ_CHECK(!answer);
    if (!answer) return 0;

    // The answer, written out again in the same form, reads back the same.
    std::string written = answer->body.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    auto again = parse_relay_output(written + "\n" + std::to_string(answer->status));
    FUZZ_CHECK(again && again->status == answer->status && again->body == answer->body);
    return 0;
}

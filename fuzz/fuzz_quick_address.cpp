// A line of the connector's log, searched for a quick tunnel's public address.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "tunnel/setup.h"
#include "tunnel/tunnel.h"
#include "util/text.h"

using namespace dropvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string domain = default_tunnel_setup().quick_domain;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // A line, and what may follow it on the same line after a blank.
    std::size_t split = input.find('\n');
    std::string_view line = input.substr(0, split);
    std::string_view tail = split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);

    auto address = find_quick_address(line, domain);
    if (address) {
        // The text that follows the first "https://" of the line, up to a blank or "|".
        std::size_t start = line.find("https://");
        FUZZ_CHECK(start != std::string_view::npos);
        FUZZ_CHECK(line.substr(start).starts_with(*address));
        FUZZ_CHECK(address->ends_with("." + domain));
        FUZZ_CHECK(!address->substr(8).starts_with("api."));
        FUZZ_CHECK(!address->ends_with('/'));
        for (std::size_t i = 0; i < address->size(); ++i) {
            FUZZ_CHECK((*address)[i] != '|' && unicode_space_length(std::string_view(*address).substr(i)) == 0);
        }
    }
    if (line.find("https://") != std::string_view::npos) {
        // Text before the address and after a blank that ends it changes nothing.
        FUZZ_CHECK(find_quick_address("2025-07-21T09:14:02Z INF |  " + std::string(line), domain) == address);
        FUZZ_CHECK(find_quick_address(std::string(line) + " " + std::string(tail), domain) == address);
    } else {
        FUZZ_CHECK(!address);
    }
    return 0;
}

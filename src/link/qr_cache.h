#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace dropvane {

// The QR code SVG of the links drawn last, by link text. The desktop page asks for the state
// every 800 ms and the links seldom change: drawing both codes anew was half of each answer's
// cost.
class QrSvgCache {
public:
    // qr_svg(text), drawn only when the text is not one of the last two asked for.
    std::string svg(std::string_view text);

private:
    struct Entry {
        std::string text;
        std::string svg;
    };

    std::mutex mutex_;
    std::array<Entry, 2> entries_;  // the same-network link and the anywhere link
    std::size_t next_ = 0;
};

}  // namespace dropvane

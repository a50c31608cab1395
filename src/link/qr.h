#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dropvane {

// The modules of a QR code, row by row from the top, each row from the left.
struct QrMatrix {
    int size = 0;  // modules per side
    std::vector<std::uint8_t> dark;  // size * size entries, 1 for a dark module

    bool is_dark(int column, int row) const { return dark[static_cast<std::size_t>(row) * size + column] != 0; }
};

// A normal QR code of `text` at error-correction level M, in the smallest version that
// holds it, segments and mask chosen by the encoder. Nothing when the text does not fit.
std::optional<QrMatrix> encode_qr(std::string_view text);

// The QR code of `text` as one line of SVG, without a quiet zone, at least 220 px wide;
// the same text always gives the same string. Empty when the text cannot be encoded.
std::string qr_svg(std::string_view text);

// The QR code of `text` drawn with block characters for a terminal, two modules per
// character cell, dark on a light background whatever the terminal's colours, with a
// quiet zone. Empty when the text cannot be encoded.
std::string qr_terminal_art(std::string_view text);

}  // namespace dropvane

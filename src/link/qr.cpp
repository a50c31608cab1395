/*
 * Turns a text into a QR code and draws it as SVG or as terminal characters. Both drawings start
 * from the module matrix that encode_qr copies out of libqrencode, and both return an empty string
 * when it yields none. The SVG leaves the light margin to whoever shows it, while the terminal
 * drawing adds its own.
 */
#include "link/qr.h"

#include <qrencode.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace dropvane {
namespace {

constexpr int min_image_px = 220;
constexpr int terminal_quiet_zone = 4;

struct QrcodeDeleter {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

// 16 characters hold any 32-bit int, sign included. to_chars writes no terminating NUL, hence the
// append by range.
void append_number(std::string& out, int value) {
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

}  // namespace

std::optional<QrMatrix> encode_qr(std::string_view text) {
    // The encoder reads a C string; a NUL inside would silently cut the text short.
    if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
    std::string terminated(text);
    // Version 0 lets the library pick the smallest size that fits, and the final 1 keeps upper and
    // lower case apart.
    std::unique_ptr<QRcode, QrcodeDeleter> code(
        QRcode_encodeString(terminated.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    if (!code) return std::nullopt;
    QrMatrix matrix;
    matrix.size = code->width;
    std::size_t count = static_cast<std::size_t>(code->width) * code->width;
    matrix.dark.resize(count);
    // The library keeps the colour in the lowest bit of each byte; the other bits describe the
    // module's role and must be masked off.
    for (std::size_t i = 0; i < count; ++i) matrix.dark[i] = code->data[i] & 1;
    return matrix;
}

std::string qr_svg(std::string_view text) {
    auto matrix = encode_qr(text);
    if (!matrix) return {};
    const int n = matrix->size;
    // Rounds up to whole pixels per module, so the edges stay sharp: 29 modules give 248 / 29 = 8,
    // an image 232 px wide.
    const int u = std::max(1, (min_image_px + n - 1) / n);
    const int width = u * n;

    std::string svg;
    svg.reserve(300 + matrix->dark.size() * 12);
    svg += "<?xml version=\"1.0\" standalone=\"yes\"?><svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"";
    append_number(svg, width);
    svg += "\" height=\"";
    append_number(svg, width);
    svg += "\" viewBox=\"0 0 ";
    append_number(svg, width);
    svg += ' ';
    append_number(svg, width);
    svg += "\" shape-rendering=\"crispEdges\"><rect x=\"0\" y=\"0\" width=\"";
    append_number(svg, width);
    svg += "\" height=\"";
    append_number(svg, width);
    svg += "\" fill=\"#ffffff\"/><path fill=\"#1d1d1f\" d=\"";
    for (int row = 0; row < n; ++row) {
        for (int column = 0; column < n; ++column) {
            if (!matrix->is_dark(column, row)) continue;
            const int x = column * u, y = row * u;
            // Each dark module is a square of its own: column 2, row 1 at 8 px gives "M16
            // 8h8v8H16V8".
            svg += 'M';
            append_number(svg, x);
            svg += ' ';
            append_number(svg, y);
            svg += 'h';
            append_number(svg, u);
            svg += 'v';
            append_number(svg, u);
            svg += 'H';
            append_number(svg, x);
            svg += 'V';
            append_number(svg, y);
        }
    }
    svg += "\"/></svg>";
    return svg;
}

std::string qr_terminal_art(std::string_view text) {
    auto matrix = encode_qr(text);
    if (!matrix) return {};
    const int n = matrix->size;
    const int side = n + 2 * terminal_quiet_zone;
    // Takes coordinates that include the quiet zone and shifts them back to the matrix; anything
    // outside it is light.
    auto dark = [&](int column, int row) {
        column -= terminal_quiet_zone;
        row -= terminal_quiet_zone;
        return column >= 0 && row >= 0 && column < n && row < n && matrix->is_dark(column, row);
    };
    // Black on white set explicitly, so the code reads the same on dark and light
    // terminals; reset at each line end so a resized window shows no coloured margin.
    constexpr std::string_view colours = "\x1b[30;47m", reset = "\x1b[0m";
    std::string art;
    for (int row = 0; row < side; row += 2) {
        art += colours;
        for (int column = 0; column < side; ++column) {
            // A code's side is odd, so the last line has no lower row: 29 modules make 37 rows in
            // 19 lines.
            bool top = dark(column, row), bottom = row + 1 < side && dark(column, row + 1);
            art += top ? (bottom ? "\u2588" : "\u2580") : (bottom ? "\u2584" : " ");
        }
        art += reset;
        art += '\n';
    }
    return art;
}

}  // namespace dropvane

// Draws the program's icon (a white QR-code glyph on a blue rounded square) at every size
// the desktop asks for, writes each as a PNG for installation, and writes a C++ source that
// carries the same PNGs into the program.
//
//   make_icons <png folder> <C++ source> <page icons> [<.ico file>]
//
// The PNG folder gets <size>x<size>/apps/dropvane.png, the layout of the hicolor theme. The
// page icons are the <link> lines of a page's favicon and touch icon, the PNGs inline (a
// page carries no outside resource). The .ico file, for a Windows program's icon resource,
// holds the same PNGs.

#include <qrencode.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each size becomes a PNG file, an array in the C++ source and an image in the .ico. 256 is the
// upper limit: the .ico would mark a larger one as 256 too.
constexpr int sizes[] = {16, 24, 32, 48, 64, 128, 256};
constexpr int favicon_size = 32;
constexpr int touch_icon_size = 180;  // what phones ask for on a home screen
constexpr std::uint8_t blue[3] = {0x25, 0x63, 0xEB};

// The glyph is a square of modules; small icons get fewer, larger modules so they stay sharp.
using Glyph = std::vector<std::string>;

// A '#' is drawn white, a '.' leaves the blue. Glyphs must be square, since draw takes the number
// of rows for both directions. At 16 pixels the glyph may take 11, so five modules get 2 pixels
// each.
const Glyph small_glyph = {
    "##.##",
    "##.##",
    ".....",
    "##.#.",
    "##..#",
};

// At 24 pixels the glyph may take 16: seven modules get 2 pixels each, where eleven would get only
// 1.
const Glyph compact_glyph = {
    "###.###",
    "#.#.#.#",
    "###.###",
    ".......",
    "###.#.#",
    "#.#..#.",
    "###.#.#",
};

// Eleven modules fit the middle sizes closely: 2 pixels each at 32, 3 at 48 and 4 at 64.
const Glyph medium_glyph = {
    "#####.#####",
    "#...#.#...#",
    "#.#.#.#.#.#",
    "#...#.#...#",
    "#####.#####",
    "...........",
    "#####.#.#.#",
    "#...#..##..",
    "#.#.#.#..##",
    "#...#.##.#.",
    "#####.#.##.",
};

// Large icons show a real code (it reads "Dropvane").
Glyph large_glyph() {
    // Version 1 has 21 modules a side, and at the lowest error correction it has room for these
    // eight bytes. The 8-bit mode keeps the lower case letters.
    QRcode* code = QRcode_encodeString("Dropvane", 1, QR_ECLEVEL_L, QR_MODE_8, 1);
    // Without a code the large icons fall back to the drawn glyph, and the build goes on.
    if (!code) return medium_glyph;
    Glyph glyph(code->width, std::string(code->width, '.'));
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // The lowest bit tells a dark module; the other bits describe its role in the code.
            // Dark modules become '#', so the icon shows the code light on blue.
            if (code->data[y * code->width + x] & 1) glyph[y][x] = '#';
        }
    }
    QRcode_free(code);
    return glyph;
}

struct Rgba {
    std::vector<std::uint8_t> pixels;  // straight alpha, row by row
    int size;
};

// Moves the point to the nearest place in the square shrunk by the radius and measures the
// distance, so only the corners are round. With low 0, high 10 and radius 2, (1, 5) is 1 away from
// (2, 5) and inside; (0.5, 0.5) is about 2.12 away from (2, 2) and outside. The radius must not
// exceed half the side, or clamp gets its bounds reversed.
bool inside_rounded_square(double x, double y, double low, double high, double radius) {
    double cx = std::clamp(x, low + radius, high - radius);
    double cy = std::clamp(y, low + radius, high - radius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius && x >= low && x <= high && y >= low &&
           y <= high;
}

Rgba draw(int size, const Glyph& glyph) {
    int modules = static_cast<int>(glyph.size());
    // Modules get a whole number of pixels, which keeps their edges sharp, and at least 1, as the
    // size is divided by below. At 128 pixels, 89 / 21 gives 4, so the glyph is 84 wide and starts
    // at 22.
    int module_px = std::max(1, static_cast<int>(size * 0.7) / modules);
    int glyph_origin = (size - module_px * modules) / 2;
    // A whole margin puts the straight edges between pixels, so only the corners are blended.
    double margin = std::round(size / 16.0);
    double radius = 0.18 * (size - 2 * margin);

    constexpr int samples = 8;  // per axis, for smooth rounded corners
    Rgba image{std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4), size};
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            int covered = 0;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    // Takes the middle of each of the 64 cells of the pixel.
                    double x = px + (sx + 0.5) / samples, y = py + (sy + 0.5) / samples;
                    covered += inside_rounded_square(x, y, margin, size - margin, radius);
                }
            }
            int gx = (px - glyph_origin), gy = (py - glyph_origin);
            // The tests for negative values must come before the divisions: -1 / module_px is 0,
            // which would pass for the first module.
            bool white = gx >= 0 && gy >= 0 && gx < modules * module_px && gy < modules * module_px &&
                         glyph[gy / module_px][gx / module_px] == '#';
            std::uint8_t* out = &image.pixels[(static_cast<std::size_t>(py) * size + px) * 4];
            // The colour is not scaled by the coverage, which goes into alpha alone: 32 of 64
            // samples give 128.
            for (int c = 0; c < 3; ++c) out[c] = white ? 0xFF : blue[c];
            out[3] = static_cast<std::uint8_t>(std::lround(255.0 * covered / (samples * samples)));
        }
    }
    return image;
}

// PNG numbers have their highest byte first, unlike those of the .ico, which put_le writes.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    // The checksum covers the type and the data but not the length, so it starts here. An index is
    // kept because the inserts may move the vector's memory.
    std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0, out.data() + type_at, static_cast<uInt>(out.size() - type_at));
    put_u32(out, static_cast<std::uint32_t>(crc));
}

// Returns an empty vector when compression fails, which main takes as an error.
std::vector<std::uint8_t> encode_png(const Rgba& image) {
    std::vector<std::uint8_t> raw;
    for (int y = 0; y < image.size; ++y) {
        // Each row starts with its own filter byte, so a row of 16 pixels takes 65 bytes.
        raw.push_back(0);  // no filter
        auto row = image.pixels.begin() + static_cast<std::ptrdiff_t>(y) * image.size * 4;
        raw.insert(raw.end(), row, row + image.size * 4);
    }
    // Makes room for the worst case; compress2 then sets packed_size to what it used, and the rest
    // is cut off.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return {};
    packed.resize(packed_size);

    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    put_u32(header, static_cast<std::uint32_t>(image.size));
    put_u32(header, static_cast<std::uint32_t>(image.size));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, no interlace
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", {});
    return png;
}

void put_le(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// An icon file whose images are PNGs (one directory entry each; 256 is written as 0).
std::vector<std::uint8_t> encode_ico(const std::vector<std::pair<int, std::vector<std::uint8_t>>>& images) {
    std::vector<std::uint8_t> ico;
    put_le(ico, 0, 2);
    put_le(ico, 1, 2);
    put_le(ico, static_cast<std::uint32_t>(images.size()), 2);
    // The first image follows the 6-byte header and all the 16-byte entries, at 118 for seven
    // images. The loop's offsets hold only while the images are appended below in the same order.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (const auto& [size, png] : images) {
        put_le(ico, size >= 256 ? 0 : size, 1);
        put_le(ico, size >= 256 ? 0 : size, 1);
        put_le(ico, 0, 2);  // no palette, reserved
        put_le(ico, 1, 2);  // planes
        put_le(ico, 32, 2);
        put_le(ico, static_cast<std::uint32_t>(png.size()), 4);
        put_le(ico, offset, 4);
        offset += static_cast<std::uint32_t>(png.size());
    }
    for (const auto& image : images) ico.insert(ico.end(), image.second.begin(), image.second.end());
    return ico;
}

}  // namespace

// Turns three bytes into four digits and fills a short last group with '=': the single byte 0x4D
// gives "TQ==".
std::string base64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = bytes[i] << 16;
        if (i + 1 < bytes.size()) group |= bytes[i + 1] << 8;
        if (i + 2 < bytes.size()) group |= bytes[i + 2];
        text += digits[(group >> 18) & 63];
        text += digits[(group >> 12) & 63];
        text += i + 1 < bytes.size() ? digits[(group >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? digits[group & 63] : '=';
    }
    return text;
}

std::string icon_link(const char* rel, int size, const std::vector<std::uint8_t>& png) {
    std::string side = std::to_string(size);
    return "<link rel=\"" + std::string(rel) + "\" sizes=\"" + side + "x" + side + "\" href=\"data:image/png;base64," +
           base64(png) + "\">\n";
}

// Returns 2 for a wrong number of arguments and 1 when an image cannot be compressed or an output
// stream checked here reports an error.
int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: make_icons <png folder> <C++ source> <page icons> [<.ico file>]\n");
        return 2;
    }
    fs::path png_folder = argv[1];
    const Glyph large = large_glyph();

    std::string source =
        "// Made by tools/make_icons.cpp at build time.\n"
        "#include \"gui/gtk/icon.h\"\n\nnamespace dropvane::gui {\nnamespace {\n\n";
    // The table is gathered apart from the arrays, because it names them and must follow them all
    // in the source.
    std::string table;
    std::vector<std::pair<int, std::vector<std::uint8_t>>> ico_images;
    for (int size : sizes) {
        const Glyph& glyph = size <= 16 ? small_glyph : size <= 24 ? compact_glyph : size <= 64 ? medium_glyph : large;
        std::vector<std::uint8_t> png = encode_png(draw(size, glyph));
        if (png.empty()) return 1;

        fs::path file = png_folder / (std::to_string(size) + "x" + std::to_string(size)) / "apps" / "dropvane.png";
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());

        std::string name = "png_" + std::to_string(size);
        source += "const unsigned char " + name + "[] = {";
        for (std::size_t i = 0; i < png.size(); ++i) {
            if (i % 24 == 0) source += "\n   ";
            source += " " + std::to_string(png[i]) + ",";
        }
        source += "\n};\n\n";
        table += "    {" + std::to_string(size) + ", " + name + ", sizeof " + name + "},\n";
        // Moves the PNG away, so this must stay its last use in the loop.
        ico_images.emplace_back(size, std::move(png));
    }
    // These two are drawn apart from the loop because they go only into the page icons.
    std::vector<std::uint8_t> favicon = encode_png(draw(favicon_size, medium_glyph));
    std::vector<std::uint8_t> touch_icon = encode_png(draw(touch_icon_size, large));
    if (favicon.empty() || touch_icon.empty()) return 1;
    std::ofstream page_icons(argv[3], std::ios::binary);
    page_icons << icon_link("icon", favicon_size, favicon) << icon_link("apple-touch-icon", touch_icon_size, touch_icon);
    if (!page_icons.good()) return 1;

    if (argc == 5) {
        std::vector<std::uint8_t> ico = encode_ico(ico_images);
        std::ofstream ico_file(argv[4], std::ios::binary);
        ico_file.write(reinterpret_cast<const char*>(ico.data()), static_cast<std::streamsize>(ico.size()));
        if (!ico_file.good()) return 1;
    }
    // sizeof gives each PNG's length, as the table stands in the same source as the full arrays.
    source += "const IconImage images[] = {\n" + table + "};\n\n}  // namespace\n\n"
              "std::span<const IconImage> icon_images() { return images; }\n\n}  // namespace dropvane::gui\n";

    // Written last, so the failures checked above return before this file is touched.
    std::ofstream out(argv[2]);
    out << source;
    return out.good() ? 0 : 1;
}

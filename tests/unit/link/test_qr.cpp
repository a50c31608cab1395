/*
 * Checks QR codes drawn as SVG and as terminal block characters. The SVG text is parsed and
 * compared with the matrix from encode_qr, module by module. Both forms are also turned into
 * images and decoded by zbarimg, to show that a reader gets the original text back. Those round
 * trips go through shell commands and files in a temporary folder, and they are skipped where the
 * programs are not installed.
 */
#include "link/qr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/unit/temp_dir.h"

namespace dropvane {
namespace {

namespace fs = std::filesystem;

// Returns what the command writes to standard output. The exit status is ignored and a pipe that
// cannot be opened gives an empty string, so a missing program looks like one that printed
// nothing. can_read_back relies on that.
std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

// The renderer and the reader are Linux programs: a Windows build reads its codes back on
// Linux only.
bool can_read_back() { return !run("zbarimg --version").empty() && !run("rsvg-convert --version").empty(); }

// What a phone's camera would read: the image drawn by a real SVG renderer on a white
// page with a margin, decoded by a real QR reader.
std::string decode_svg(const std::string& svg, int width) {
    TempDir dir;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the renderer opens the file.
    std::ofstream(dir.path() / "code.svg") << svg;
    // 40 pixels on each side: a code 232 wide gets a page of 312. The SVG draws its first module
    // at 0,0 and has no margin of its own, and a reader needs a light border to find the code.
    int page = width + 80;
    run("rsvg-convert -b white --page-width " + std::to_string(page) + " --page-height " + std::to_string(page) +
        " --left 40 --top 40 -o '" + (dir.path() / "code.png").string() + "' '" + (dir.path() / "code.svg").string() +
        "'");
    // The caller compares the output with the text byte for byte, so it must carry no symbology
    // prefix and no newline.
    return run("zbarimg --nodbus -q --raw -Sbinary '" + (dir.path() / "code.png").string() + "' 2>/dev/null");
}

// The defaulted comparison supplies both the order that std::set needs and the equality used to
// compare two sets.
struct Module {
    int column, row;
    auto operator<=>(const Module&) const = default;
};

// The dark modules that the path data draws, checked to be squares of side `u` on the grid.
std::set<Module> drawn_modules(const std::string& path_data, int u) {
    std::set<Module> modules;
    // One square per match: module (1, 0) with side 11 is "M11 0h11v11H11V0". H and V are absolute
    // and lead back to the start, so they must repeat x and y.
    static const std::regex square(R"(M(\d+) (\d+)h(\d+)v(\d+)H(\d+)V(\d+))");
    std::size_t consumed = 0;
    for (std::sregex_iterator it(path_data.begin(), path_data.end(), square), end; it != end; ++it) {
        const std::smatch& m = *it;
        // The iterator searches ahead and would silently step over foreign text. Each match must
        // therefore begin where the one before it ended.
        EXPECT_EQ(m.position(), static_cast<long>(consumed)) << "unexpected text in the path data";
        consumed = m.position() + m.length();
        int x = std::stoi(m[1]), y = std::stoi(m[2]);
        EXPECT_EQ(std::stoi(m[3]), u);
        EXPECT_EQ(std::stoi(m[4]), u);
        EXPECT_EQ(std::stoi(m[5]), x);
        EXPECT_EQ(std::stoi(m[6]), y);
        EXPECT_EQ(x % u, 0);
        EXPECT_EQ(y % u, 0);
        modules.insert({x / u, y / u});
    }
    // Catches text after the last square, and also path data in which no square was found.
    EXPECT_EQ(consumed, path_data.size()) << "unexpected text at the end of the path data";
    return modules;
}

std::set<Module> dark_modules(const QrMatrix& matrix) {
    std::set<Module> modules;
    for (int row = 0; row < matrix.size; ++row) {
        for (int column = 0; column < matrix.size; ++column) {
            if (matrix.is_dark(column, row)) modules.insert({column, row});
        }
    }
    return modules;
}

struct SizeCase {
    std::string text;
    int modules, unit, width;
};

TEST(QrSvg, DocumentHasTheFixedFormAndDrawsEveryDarkModule) {
    // The unit is 220 divided by the module count, rounded up, so the image is at least 220 wide.
    // For 21 modules that is 11 and a width of 231, for 29 it is 8 and 232, and for 177, the
    // largest QR size, it is 2 and 354.
    const std::vector<SizeCase> cases = {
        {std::string(10, 'a'), 21, 11, 231},
        {std::string(20, 'a'), 25, 9, 225},
        {"http://192.168.1.20:8686/AbCdEfGhJkLm/", 29, 8, 232},
        {std::string(50, 'a'), 33, 7, 231},
        {std::string(70, 'a'), 37, 6, 222},
        {std::string(100, 'a'), 41, 6, 246},
        {std::string(120, 'a'), 45, 5, 225},
        {std::string(2300, 'a'), 177, 2, 354},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.text.size());
        auto matrix = encode_qr(c.text);
        ASSERT_TRUE(matrix);
        ASSERT_EQ(matrix->size, c.modules);

        std::string svg = qr_svg(c.text);
        std::string w = std::to_string(c.width);
        std::string head = "<?xml version=\"1.0\" standalone=\"yes\"?><svg xmlns=\"http://www.w3.org/2000/svg\" "
                           "version=\"1.1\" width=\"" + w + "\" height=\"" + w + "\" viewBox=\"0 0 " + w + " " + w +
                           "\" shape-rendering=\"crispEdges\"><rect x=\"0\" y=\"0\" width=\"" + w + "\" height=\"" +
                           w + "\" fill=\"#ffffff\"/><path fill=\"#1d1d1f\" d=\"";
        std::string tail = "\"/></svg>";
        // These two checks must stop the test, since the length subtraction below would wrap
        // around on a document shorter than head and tail.
        ASSERT_TRUE(svg.starts_with(head)) << svg.substr(0, 400);
        ASSERT_TRUE(svg.ends_with(tail));
        std::string path_data = svg.substr(head.size(), svg.size() - head.size() - tail.size());
        std::string u = std::to_string(c.unit);
        // The top left module is the corner of a finder pattern and so is dark in any QR code,
        // which makes it the first square drawn.
        EXPECT_TRUE(path_data.starts_with("M0 0h" + u + "v" + u + "H0V0")) << path_data.substr(0, 40);
        EXPECT_EQ(drawn_modules(path_data, c.unit), dark_modules(*matrix));
        EXPECT_EQ(svg, qr_svg(c.text));
    }
}

TEST(QrSvg, RenderedCodeReadsBackAsTheText) {
    if (!can_read_back()) GTEST_SKIP() << "no rsvg-convert and zbarimg here";
    // A width of 0 means that none is fixed for that row. The last text has multi-byte UTF-8
    // characters, which must come back unchanged.
    const std::vector<std::pair<std::string, int>> cases = {
        {"http://192.168.1.20:8686/AbCdEfGhJkLm/", 232},
        {"https://a-long-quick-tunnel-name-with-words.trycloudflare.com/AbCdEfGhJkLm/", 0},
        {"HTTP://10.0.0.7:8699/ABCDEFGHJKLM/", 0},
        {"http://máy-tính.local:8686/Đường/dẫn?x=1&y=2", 0},
    };
    for (const auto& [text, expected_width] : cases) {
        SCOPED_TRACE(text);
        auto matrix = encode_qr(text);
        ASSERT_TRUE(matrix);
        // Rounds up in integers: for 29 modules (220 + 28) / 29 is 8, and 8 * 29 is 232.
        int width = std::max(1, (220 + matrix->size - 1) / matrix->size) * matrix->size;
        if (expected_width) {
            EXPECT_EQ(width, expected_width);
        }
        EXPECT_EQ(decode_svg(qr_svg(text), width), text);
    }
}

TEST(QrSvg, TextTheEncoderRefusesGivesEmptyString) {
    // 3000 bytes exceed the 2953 that the largest QR code can hold. The second text needs its
    // length of 11 spelled out, or the string would end at the zero byte.
    for (const std::string& text : {std::string(3000, 'a'), std::string("http://x/\0y", 11), std::string()}) {
        SCOPED_TRACE(text.size());
        EXPECT_FALSE(encode_qr(text));
        EXPECT_EQ(qr_svg(text), "");
        EXPECT_EQ(qr_terminal_art(text), "");
    }
}

// Turns the block characters back into pixels, `scale` per module, as a plain PBM image.
std::string art_to_pbm(const std::string& art, int scale) {
    // Removes the colour sequences, so that only spaces, blocks and newlines remain.
    std::string plain = std::regex_replace(art, std::regex("\x1b\\[[0-9;]*m"), "");
    std::vector<std::vector<bool>> rows;
    std::size_t start = 0;
    while (start < plain.size()) {
        std::size_t end = plain.find('\n', start);
        // When there is no further newline, the count is huge and substr stops at the end of the
        // text.
        std::string line = plain.substr(start, end - start);
        start = end == std::string::npos ? plain.size() : end + 1;
        std::vector<bool> top, bottom;
        for (std::size_t i = 0; i < line.size();) {
            std::string cell;
            if (line[i] == ' ') {
                cell = " ";
            } else {
                // The block characters take three bytes each in UTF-8 and a space takes one, so
                // the cell's own size moves the index to the next character.
                cell = line.substr(i, 3);
            }
            i += cell.size();
            // One line of text carries two rows of modules: a full block is dark in both, an upper
            // half only in the top row and a lower half only in the bottom one.
            top.push_back(cell == "\u2588" || cell == "\u2580");
            bottom.push_back(cell == "\u2588" || cell == "\u2584");
            EXPECT_TRUE(cell == " " || cell == "\u2588" || cell == "\u2580" || cell == "\u2584") << cell;
        }
        rows.push_back(top);
        rows.push_back(bottom);
    }
    std::size_t width = rows.empty() ? 0 : rows.front().size();
    // In a plain PBM the width comes before the height and 1 is black. No margin is added, so any
    // light border comes from the art itself.
    std::string pbm = "P1\n" + std::to_string(width * scale) + " " + std::to_string(rows.size() * scale) + "\n";
    for (const auto& row : rows) {
        EXPECT_EQ(row.size(), width);
        for (int repeat = 0; repeat < scale; ++repeat) {
            for (bool dark : row) {
                for (int i = 0; i < scale; ++i) pbm += dark ? "1 " : "0 ";
            }
            pbm += "\n";
        }
    }
    return pbm;
}

TEST(QrTerminalArt, BlocksReadBackAsTheText) {
    if (!can_read_back()) GTEST_SKIP() << "no zbarimg here";
    for (std::string text : {"http://192.168.1.20:8686/AbCdEfGhJkLm/", "http://10.0.0.7:8699/xYz23456789a/"}) {
        SCOPED_TRACE(text);
        std::string art = qr_terminal_art(text);
        TempDir dir;
        // As with the SVG, the temporary stream closes the file before zbarimg reads it. Each
        // module becomes 4 by 4 pixels.
        std::ofstream(dir.path() / "code.pbm") << art_to_pbm(art, 4);
        EXPECT_EQ(run("zbarimg --nodbus -q --raw -Sbinary '" + (dir.path() / "code.pbm").string() + "' 2>/dev/null"), text);
    }
}

}  // namespace
}  // namespace dropvane

#include "server/file_names.h"

#include <gtest/gtest.h>

#include "app/limits.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/unit/symlinks.h"
#include "tests/unit/temp_dir.h"

namespace dropvane {
namespace {
namespace fs = std::filesystem;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Through the platform layer, whose paths may be longer than the system's classic limit.
void touch(const fs::path& path) {
    Result<platform::File> file = platform::File::open(path, platform::File::Mode::write_create);
    ASSERT_FALSE(file.is_error()) << file.error().message();
    std::error_code ec;
    file->write_at(0, "x", 1, ec);
}

TEST(SanitizeFileName, Cases) {
    struct Case {
        std::string name, expected;
    };
    const std::string viet = "\xE1\xBA\xA2nh bi\xE1\xBB\x83n.jpg";  // "Ảnh biển.jpg"
    const Case cases[] = {
        {"photo.jpg", "photo.jpg"},
        {viet, viet},
        // only the last part of a path
        {"DCIM/Camera/IMG_1.jpg", "IMG_1.jpg"},
        {"C:\\Users\\me\\doc.pdf", "doc.pdf"},
        {"folder/", "file"},
        // controls and the nine characters are dropped, not replaced
        {"a\"b*c:d<e>f?g|h.txt", "abcdefgh.txt"},
        {"12:30 what?.txt", "1230 what.txt"},
        {"tab\there\x7F\xC2\x80\xC2\x9F.txt", "tabhere.txt"},
        {"\xC2\xA0nbsp\xC2\xA1.txt", "nbsp\xC2\xA1.txt"},  // U+00A0 is white space, U+00A1 stays
        // white space trimmed, then dots and spaces at the end
        {"  name.txt  ", "name.txt"},
        {"name. . .", "name"},
        {"name.txt\xE3\x80\x80", "name.txt"},
        {"\xE3\x80\x80 .hidden", ".hidden"},
        // nothing left
        {"", "file"},
        {"...", "file"},
        {" . . ", "file"},
        {"\x01\x02", "file"},
        // the names Windows keeps for devices, on every system (a received file may be
        // copied to a Windows disk), with or without an extension, in any letter case
        {"CON", "_CON"},
        {"con.txt", "_con.txt"},
        {"Nul.tar.gz", "_Nul.tar.gz"},
        {"aUx", "_aUx"},
        {"prn.", "_prn"},
        {"COM1.log", "_COM1.log"},
        {"com4", "_com4"},
        {"LPT3.txt", "_LPT3.txt"},
        {"COM5.txt", "_COM5.txt"},
        {"LPT9.txt", "_LPT9.txt"},
        {"lpt9", "_lpt9"},
        {"COM0.log", "_COM0.log"},
        {"LPT0", "_LPT0"},
        {"CONIN$", "_CONIN$"},
        {"conout$.txt", "_conout$.txt"},
        {"COM\xC2\xB9.txt", "_COM\xC2\xB9.txt"},  // superscript one
        {"lpt\xC2\xB3", "_lpt\xC2\xB3"},          // superscript three
        {"Com\xC2\xB2.a.b", "_Com\xC2\xB2.a.b"},
        {"x/CON.txt", "_CON.txt"},
        // Windows drops spaces and dots at the end of the part before the extension
        {"nul .txt", "_nul .txt"},
        {"COM9 .txt", "_COM9 .txt"},
        {"aux  . .txt", "_aux  . .txt"},
        // not devices
        {"CONSOLE.txt", "CONSOLE.txt"},
        {".con", ".con"},
        {"COM10.txt", "COM10.txt"},
        {"COM", "COM"},
        {"CONIN", "CONIN"},
        {"LPT\xC2\xB9" "0", "LPT\xC2\xB9" "0"},
        {"COM\xC2\xB4", "COM\xC2\xB4"},  // an acute accent, not a superscript digit
        // at most 150 characters: the start is cut, the extension stays
        {repeat("a", 196) + ".txt", repeat("a", 146) + ".txt"},
        {repeat("\xE1\xBB\x87", 200), repeat("\xE1\xBB\x87", 150)},
        {repeat("a", 50) + " " + repeat("b", 149), " " + repeat("b", 149)},  // not trimmed after the cut
        {repeat("a", 150), repeat("a", 150)},
        // marks that change how a name reads, or that show nothing: removed
        {"invoice\xE2\x80\xAE" "fdp.exe", "invoicefdp.exe"},                  // U+202E
        {"\xE2\x81\xA6photo\xE2\x81\xA9.jpg", "photo.jpg"},                  // U+2066, U+2069
        {"\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD" "a", "a"},  // U+200F, U+202A-D
        {"a\xE2\x80\x8B\xE2\x80\x8C\xE2\x80\x8D\xE2\x80\x8E" "b", "ab"},  // U+200B-E
        {"\xEF\xBB\xBF" "bom.txt", "bom.txt"},                                     // U+FEFF
        {"a\xD8\x9C" "b\xE2\x81\xA0" "c\xE2\x81\xAF" "d", "abcd"},               // U+061C, U+2060, U+206F
        {"\xE2\x80\x8B\xE2\x80\x8B\xEF\xBB\xBF", "file"},                    // nothing visible left
        {"\xE2\x80\x8B.\xE2\x80\x8B", "file"},
        {"a\xE2\x80\x8A" "b\xE2\x80\xAF" "c", "a\xE2\x80\x8A" "b\xE2\x80\xAF" "c"},  // U+200A, U+202F are spaces, kept
        // a part file's name would take a later upload's chunks
        {".abc123.dropvanepart", "_.abc123.dropvanepart"},
        {"x/.A.dropvanepart", "_.A.dropvanepart"},
        {"." + repeat("z", 40) + ".dropvanepart", "_." + repeat("z", 40) + ".dropvanepart"},
        {"\xE2\x80\x8B.abc.dropvanepart", "_.abc.dropvanepart"},
        {"." + repeat("z", 41) + ".dropvanepart", "." + repeat("z", 41) + ".dropvanepart"},  // no id is that long
        {".a-b.dropvanepart", ".a-b.dropvanepart"},
        {"abc.dropvanepart", "abc.dropvanepart"},
        {".dropvanepart", ".dropvanepart"},
        {".abc123.dropvaneheld", "_.abc123.dropvaneheld"},  // a record of the chunks held
        {".a-b.dropvaneheld", ".a-b.dropvaneheld"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_file_name(c.name), c.expected) << c.name;
    }
}

// A folder's path as a page sends it: each segment a safe file name, or the whole refused.
TEST(FolderPathSegments, HostilePathsAreRefusedOrMadeSafe) {
    using Segments = std::vector<std::string>;
    struct Case {
        std::string path;
        std::optional<Segments> expected;
    };
    const std::string viet = "\xE1\xBA\xA2nh bi\xE1\xBB\x83n";  // "Ảnh biển"
    const Case cases[] = {
        {"Photos", Segments{"Photos"}},
        {"Photos/2024/May", Segments{"Photos", "2024", "May"}},
        {viet + "/\xF0\x9F\x8C\x8A", Segments{viet, "\xF0\x9F\x8C\x8A"}},
        // a backslash separates as a slash does
        {"Photos\\2024", Segments{"Photos", "2024"}},
        // segments that would climb out, or start at the top, are refused
        {"..", std::nullopt},
        {"Photos/../..", std::nullopt},
        {"Photos/./a", std::nullopt},
        {"..\\..\\Windows", std::nullopt},
        {"/etc", std::nullopt},
        {"\\\\server\\share", std::nullopt},
        {"Photos/", std::nullopt},
        {"Photos//a", std::nullopt},
        {"", std::nullopt},
        // what is left goes through the name rules: drive letters, devices, dots at the end
        {"C:/Windows", Segments{"C", "Windows"}},
        {"CON/aux.txt", Segments{"_CON", "_aux.txt"}},
        {"...", Segments{"file"}},
        {"a./b ", Segments{"a", "b"}},
        {"sub\x01" "dir/\xE2\x80\xAEgpj.exe", Segments{"subdir", "gpj.exe"}},
        // bounded depth and length
        {repeat("a/", max_folder_depth - 1) + "a", Segments(max_folder_depth, "a")},
        {repeat("a/", max_folder_depth) + "a", std::nullopt},
        {repeat("a", max_folder_path_bytes + 1), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folder_path_segments(c.path), c.expected) << c.path;
    }
}

TEST(UniquePath, NumbersBeforeTheLastExtension) {
    TempDir dir;
    struct Case {
        std::string name, first, second, third;
    };
    const Case cases[] = {
        {"a.txt", "a.txt", "a (1).txt", "a (2).txt"},
        {"archive.tar.gz", "archive.tar.gz", "archive.tar (1).gz", "archive.tar (2).gz"},
        {".bashrc", ".bashrc", ".bashrc (1)", ".bashrc (2)"},
        {"noext", "noext", "noext (1)", "noext (2)"},
    };
    for (const auto& c : cases) {
        for (const std::string& expected : {c.first, c.second, c.third}) {
            fs::path path = unique_path(dir.path(), c.name);
            EXPECT_EQ(path, dir.path() / expected);
            touch(path);
        }
    }
}

TEST(UniquePath, AnyEntryTakesTheName) {
    TempDir dir;
    fs::create_directory(dir.path() / "taken.txt");
    SYMLINK_OR_SKIP(dir.path() / "nowhere", dir.path() / "link.txt");  // leads nowhere, still there
    EXPECT_EQ(unique_path(dir.path(), "taken.txt"), dir.path() / "taken (1).txt");
    EXPECT_EQ(unique_path(dir.path(), "link.txt"), dir.path() / "link (1).txt");
}

TEST(UniquePath, LongNamesLoseTheirStartToFitTheFileSystem) {
    TempDir dir;
    const std::string viet_char = "\xE1\xBB\x87";  // three bytes, one UTF-16 unit
    const std::size_t limit = platform::max_file_name_length();
    // Wine keeps names on a Linux file system, whose limit is 255 bytes, not 255 UTF-16 units:
    // a name at the limit in Vietnamese letters shows whether this one stores what Windows does.
    std::string longest;
    while (platform::file_name_length(longest + viet_char) <= limit) longest += viet_char;
    touch(dir.path() / platform::path_from_utf8(longest));
    fs::directory_iterator listing(dir.path());
    ASSERT_NE(listing, fs::directory_iterator());
    if (listing->path().filename() != platform::path_from_utf8(longest)) {
        GTEST_SKIP() << "this file system cuts names shorter than the system's limit";
    }
    fs::remove(listing->path());
    struct Case {
        std::string name, kept_end;
    };
    // Too long in bytes and in UTF-16 units alike.
    const Case cases[] = {
        {repeat(viet_char, 300) + ".jpg", ".jpg"},
        {repeat("x", 300), "x"},
        {"a." + repeat(viet_char, 300), viet_char},  // an extension too long to keep whole
    };
    for (const auto& c : cases) {
        fs::path first = unique_path(dir.path(), c.name);
        std::string first_name = platform::path_to_utf8(first.filename());
        EXPECT_LE(platform::file_name_length(first_name), limit);
        EXPECT_GE(platform::file_name_length(first_name), limit - 5);
        EXPECT_TRUE(c.name.ends_with(first_name)) << "cut anywhere but the start: " << first_name;
        touch(first);
        ASSERT_TRUE(platform::entry_exists(first));

        fs::path second = unique_path(dir.path(), c.name);
        std::string second_name = platform::path_to_utf8(second.filename());
        EXPECT_LE(platform::file_name_length(second_name), limit);
        EXPECT_TRUE(second_name.ends_with(" (1)" + std::string(c.name.ends_with(".jpg") ? ".jpg" : "")))
            << second_name;
        touch(second);
        EXPECT_NE(unique_path(dir.path(), c.name), second);
    }
}

TEST(UniquePath, StartsFromTheRememberedNumber) {
    TempDir dir;
    std::uint64_t next_number = 1;
    for (const char* expected : {"a.txt", "a (1).txt", "a (2).txt"}) {
        fs::path path = unique_path(dir.path(), "a.txt", next_number);
        EXPECT_EQ(path, dir.path() / expected);
        touch(path);
    }
    EXPECT_EQ(next_number, 3u);
    // Taken meanwhile by someone else: the search goes on from there.
    touch(dir.path() / "a (3).txt");
    EXPECT_EQ(unique_path(dir.path(), "a.txt", next_number), dir.path() / "a (4).txt");
    EXPECT_EQ(next_number, 5u);
    // The plain name is always tried first.
    fs::remove(dir.path() / "a.txt");
    EXPECT_EQ(unique_path(dir.path(), "a.txt", next_number), dir.path() / "a.txt");
}

}  // namespace
}  // namespace dropvane

// The name a phone gives an upload, made safe and unique in the receive folder, and cut to
// what the file system takes.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "platform/files.h"
#include "server/file_names.h"
#include "tests/unit/temp_dir.h"
#include "util/text.h"

using namespace dropvane;
namespace fs = std::filesystem;

namespace {

// A receive folder where some names are taken, so that numbering happens.
struct Folder {
    TempDir dir;
    Folder() {
        for (const char* taken : {"file", "file (1)", "a.txt", "_CON"}) std::ofstream(dir.path() / taken) << "x";
    }
};

std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (; !text.empty(); ++count) text.remove_prefix(first_utf8_char(text).bytes.size());
    return count;
}

bool has_forbidden_character(std::string_view name) {
    for (std::string_view rest = name; !rest.empty();) {
        Utf8Char c = first_utf8_char(rest);
        rest.remove_prefix(c.bytes.size());
        if (c.code_point < 0x20 || (c.code_point >= 0x7F && c.code_point <= 0x9F)) return true;
        if (c.code_point < 0x80 && std::string_view("\"*/:<>?\\|").find(static_cast<char>(c.code_point)) !=
                                       std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// Removes a " (n)" that ends `text`, n a decimal number from 1; false when there is none.
bool remove_number(std::string_view& text) {
    if (!text.ends_with(')')) return false;
    std::size_t open = text.rfind(" (");
    if (open == std::string_view::npos) return false;
    std::string_view digits = text.substr(open + 2, text.size() - open - 3);
    if (digits.empty() || digits.front() == '0' || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    text = text.substr(0, open);
    return true;
}

// True when `chosen` is the end of `stem` (cut at its start), perhaps with a number,
// followed by `extension`.
bool is_end_of(std::string_view chosen, std::string_view stem, std::string_view extension) {
    if (!chosen.ends_with(extension)) return false;
    chosen.remove_suffix(extension.size());
    if (!chosen.empty() && stem.ends_with(chosen)) return true;
    return remove_number(chosen) && !chosen.empty() && stem.ends_with(chosen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Folder folder;
    std::string_view raw(reinterpret_cast<const char*>(data), size);

    std::string name = sanitize_file_name(raw);
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(is_valid_utf8(name));
    FUZZ_CHECK(!has_forbidden_character(name));
    FUZZ_CHECK(!name.ends_with('.') && !name.ends_with(' '));
    FUZZ_CHECK(characters(name) <= 151);  // 150, and "_" before a device name
    FUZZ_CHECK(name != "." && name != "..");
    // Only the last part of a path counts.
    FUZZ_CHECK(sanitize_file_name("../dir\\" + std::string(raw)) == name);
    // A name with nothing to trim stays as it is.
    if (trim_unicode_space(name).size() == name.size()) FUZZ_CHECK(sanitize_file_name(name) == name);

    const fs::path& dir = folder.dir.path();
    const std::size_t limit = platform::max_file_name_length();
    fs::path path = unique_path(dir, name);
    std::string chosen = path.filename().string();
    FUZZ_CHECK(path.parent_path() == dir);
    FUZZ_CHECK(!platform::entry_exists(path));
    FUZZ_CHECK(!chosen.empty() && chosen.size() <= limit);
    FUZZ_CHECK(is_valid_utf8(chosen));
    if (name.size() <= limit && !platform::entry_exists(dir / name)) FUZZ_CHECK(chosen == name);

    // Otherwise the name's end, with a number before its extension when it was taken.
    std::size_t dot = name.rfind('.');
    std::string_view extension =
        dot == std::string::npos || dot == 0 ? std::string_view{} : std::string_view(name).substr(dot);
    std::string_view stem = std::string_view(name).substr(0, name.size() - extension.size());
    if (chosen != name) {
        FUZZ_CHECK(is_end_of(chosen, stem, extension) || is_end_of(chosen, name, {}));
    }
    if (extension.size() <= 100) FUZZ_CHECK(chosen.ends_with(extension));
    return 0;
}

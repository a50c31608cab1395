/*
 * Turns names sent by a phone into names that can be stored, and finds free paths for them.
 * sanitize_file_name cleans a single name, and folder_path_segments applies it to each part of a
 * folder path. unique_path then fits a name to the platform's length limit and numbers it when it
 * is taken. The names of part files and upload records are also made and recognised here, and
 * sanitize_file_name keeps stored files from getting such a name.
 */
#include "server/file_names.h"

#include <algorithm>
#include <tuple>

#include "app/limits.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "util/device_names.h"
#include "util/text.h"

namespace dropvane {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view part_suffix = ".dropvanepart";
constexpr std::string_view record_suffix = ".dropvaneheld";

std::optional<std::string_view> id_between_dot_and(std::string_view name, std::string_view suffix) {
    if (!name.starts_with('.') || !name.ends_with(suffix)) return std::nullopt;
    name.remove_prefix(1);
    name.remove_suffix(suffix.size());
    if (!is_upload_id(name)) return std::nullopt;
    return name;
}

// The name split before its last dot, unless that dot is its first character.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
    // "archive.tar.gz" splits into "archive.tar" and ".gz", while ".profile" and "README" are all
    // stem with an empty extension.
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

bool is_upload_id(std::string_view id) {
    // With only ASCII letters and digits, an id holds no dot or separator, so it can stand inside
    // a file name without changing the folder.
    return !id.empty() && id.size() <= 40 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

bool is_part_file_name(std::string_view name) { return upload_id_of_part(name).has_value(); }

std::optional<std::string_view> upload_id_of_part(std::string_view name) { return id_between_dot_and(name, part_suffix); }

// Id "Ab3" gives ".Ab3.dropvanepart", from which upload_id_of_part reads "Ab3" back. Both use the
// same suffix constant and must stay in step.
std::string part_file_name(std::string_view id) { return "." + std::string(id) + std::string(part_suffix); }

std::string upload_record_name(std::string_view id) { return "." + std::string(id) + std::string(record_suffix); }

std::optional<std::string_view> upload_id_of_record(std::string_view name) {
    return id_between_dot_and(name, record_suffix);
}

std::string sanitize_file_name(std::string_view raw_name) {
    std::string text = to_valid_utf8(raw_name);
    std::string_view name = text;
    // Both separators count on each platform, since the sender may run another system:
    // "docs\trip/a.txt" leaves "a.txt".
    std::size_t separator = name.find_last_of("/\\");
    if (separator != std::string_view::npos) name.remove_prefix(separator + 1);

    std::string kept;
    kept.reserve(name.size());
    for (std::string_view rest = name; !rest.empty();) {
        Utf8Char c = first_utf8_char(rest);
        rest.remove_prefix(c.bytes.size());
        bool control = c.code_point < 0x20 || (c.code_point >= 0x7F && c.code_point <= 0x9F);
        // The test for ASCII comes first because the cast to char would turn a larger code point
        // into some unrelated character.
        bool forbidden = c.code_point < 0x80 && std::string_view("\"*/:<>?\\|").find(static_cast<char>(c.code_point)) !=
                                                    std::string_view::npos;
        if (!control && !is_invisible_control(c.code_point) && !forbidden) kept += c.bytes;
    }

    // Trimming follows the removal above, which can leave a space or dot at the end: "a.txt.?"
    // becomes "a.txt." and then "a.txt". Windows drops such endings itself, so the stored name
    // would differ from the one asked for.
    std::string_view trimmed = trim_unicode_space(kept);
    while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ' ')) trimmed.remove_suffix(1);

    std::size_t characters = 0;
    for (std::string_view rest = trimmed; !rest.empty(); ++characters) rest.remove_prefix(first_utf8_char(rest).bytes.size());
    // Characters are taken from the front, so the extension at the end is kept. The count is in
    // whole characters, not bytes.
    for (; characters > max_name_characters; --characters) trimmed.remove_prefix(first_utf8_char(trimmed).bytes.size());

    std::string result = trimmed.empty() ? std::string("file") : std::string(trimmed);
    if (is_windows_device_name(result)) result.insert(0, "_");
    if (platform::is_shell_acted_name(result)) result += ".txt";
    // A stored file of a part file's or record's name would take the chunks of a later upload of that id.
    if (is_part_file_name(result) || upload_id_of_record(result)) result.insert(0, "_");
    return result;
}

std::optional<std::vector<std::string>> folder_path_segments(std::string_view path) {
    if (path.empty() || path.size() > max_folder_path_bytes) return std::nullopt;
    std::vector<std::string> segments;
    for (std::string_view rest = path;;) {
        std::size_t separator = rest.find_first_of("/\\");
        std::string_view segment = rest.substr(0, separator);
        // Refused, not made safe: no browser sends them, and "file" in their place would
        // merge folders that differ.
        if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
        // Checked before the segment is added, so a path of exactly max_folder_depth parts passes
        // and one more is refused.
        if (segments.size() == max_folder_depth) return std::nullopt;
        segments.push_back(sanitize_file_name(segment));
        if (separator == std::string_view::npos) return segments;
        rest.remove_prefix(separator + 1);
    }
}

std::string joined_folder(const std::vector<std::string>& folder) {
    std::string joined;
    for (const std::string& segment : folder) joined += (joined.empty() ? "" : "/") + segment;
    return joined;
}

fs::path unique_path(const fs::path& folder, std::string_view name) {
    std::uint64_t next_number = 1;
    return unique_path(folder, name, next_number);
}

// The plain name is tried first, and next_number stays as it was if that is free. With "a.txt" and
// "a (1).txt" present and next_number 1, the result is "a (2).txt" and next_number becomes 3, so a
// caller storing many files of one name need not try the lower numbers again.
fs::path unique_path(const fs::path& folder, std::string_view name, std::uint64_t& next_number) {
    const std::size_t limit = platform::max_file_name_length();
    // Named variables, not a structured binding: clang 14 cannot capture one in a lambda.
    std::string_view stem, extension;
    std::tie(stem, extension) = split_extension(name);
    // An extension that leaves no room for a stem and a number is cut like the rest.
    if (platform::file_name_length(extension) + 32 > limit) {
        stem = name;
        extension = {};
    }
    // Shortens only the stem, from its front, so the number and extension stay whole. A 64-bit
    // number has at most 20 digits, 23 characters with its space and brackets, which fits in the
    // 32 kept free above.
    auto candidate = [&](const std::string& number) {
        std::string tail = number + std::string(extension);
        std::string_view head = stem;
        while (platform::file_name_length(head) + platform::file_name_length(tail) > limit) {
            head.remove_prefix(first_utf8_char(head).bytes.size());
        }
        return folder / platform::path_from_utf8(std::string(head) + tail);
    };
    fs::path path = candidate("");
    if (!platform::entry_exists(path)) return path;
    // A start of 0 is raised to 1, so no name gets " (0)".
    std::uint64_t n = std::max<std::uint64_t>(next_number, 1);
    for (; platform::entry_exists(path = candidate(" (" + std::to_string(n) + ")")); ++n) {
    }
    next_number = n + 1;
    return path;
}

}  // namespace dropvane

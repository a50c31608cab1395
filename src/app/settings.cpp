/*
 * Keeps the user's choices as small text files, one value to a file, and makes random codes such
 * as the link token. Each load reads its file from the folder it is given, trims the white space
 * around the value and, when nothing usable is there, gives a default, a new token or no value.
 * The saves all go through one helper that writes into data_dir(), so a load finds a saved value
 * only when it is given that same folder.
 */
#include "app/settings.h"

#include <algorithm>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/random.h"
#include "util/text.h"

namespace dropvane {
namespace fs = std::filesystem;

namespace {

// All ASCII letters and digits: load_token's codes of 12 must pass is_acceptable_token, or each
// start would replace the token.
constexpr std::string_view alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
static_assert(alphabet.size() == 56);

// Plain comparisons, because std::isalnum depends on the locale and is undefined for a negative
// char.
bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Settings are written whole and readable by this user only; a failure is not reported
// (the value still applies for this run).
void save_setting(const char* file_name, std::string_view content) {
    fs::path folder = data_dir();
    (void)platform::create_private_dirs(folder);
    (void)platform::write_file_atomic(folder / file_name, content);
}

}  // namespace

std::string random_code(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    platform::fill_random(bytes);
    std::string code;
    code.reserve(length);
    for (std::uint8_t b : bytes) code += alphabet[b % alphabet.size()];
    return code;
}

fs::path data_dir() { return platform::data_dir(); }

fs::path default_recv_dir() { return platform::default_recv_dir(); }

std::string read_computer_name() { return platform::computer_name(); }

bool is_acceptable_token(std::string_view text) {
    return text.size() >= 10 && std::all_of(text.begin(), text.end(), is_ascii_alnum);
}

std::string load_token(const fs::path& folder) {
    if (auto content = platform::read_small_file(folder / "token.txt"); content && is_valid_utf8(*content)) {
        std::string_view trimmed = trim_unicode_space(*content);
        // `trimmed` only views `content`, so the token is copied out before `content` is
        // destroyed.
        if (is_acceptable_token(trimmed)) return std::string(trimmed);
    }
    std::string token = random_code(12);
    (void)platform::write_file_atomic(folder / "token.txt", token);  // the next start makes another
    return token;
}

void save_token(std::string_view token) { save_setting("token.txt", token); }

fs::path load_recv_dir(const fs::path& folder) {
    auto content = platform::read_small_file(folder / "recv.txt");
    // The default is returned but not written to the file, so it is worked out again at each load
    // until a folder is saved.
    if (!content || !is_valid_utf8(*content)) return default_recv_dir();
    std::string_view trimmed = trim_unicode_space(*content);
    if (trimmed.empty()) return default_recv_dir();
    return platform::path_from_utf8(trimmed);
}

void save_recv_dir(const fs::path& path) { save_setting("recv.txt", to_valid_utf8(platform::path_to_utf8(path))); }

std::optional<std::string> load_lang(const fs::path& folder) {
    auto content = platform::read_small_file(folder / "lang.txt");
    if (!content || !is_valid_utf8(*content)) return std::nullopt;
    std::string_view trimmed = trim_unicode_space(*content);
    // The match is exact: "EN" or "en-US" counts as no choice.
    if (trimmed != "vi" && trimmed != "en") return std::nullopt;
    return std::string(trimmed);
}

void save_lang(std::string_view lang) { save_setting("lang.txt", lang); }

bool load_folder_per_phone(const fs::path& folder) {
    auto content = platform::read_small_file(folder / "phonefolders.txt");
    // Anything but a lone "1" means off, so the bytes need no UTF-8 check first.
    return content && trim_unicode_space(*content) == "1";
}

void save_folder_per_phone(bool on) { save_setting("phonefolders.txt", on ? "1" : "0"); }

}  // namespace dropvane

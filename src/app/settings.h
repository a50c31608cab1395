#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dropvane {

// Random text over an alphabet without look-alike characters (no I, O, l, o, 0 or 1).
std::string random_code(std::size_t length);

std::filesystem::path data_dir();
std::filesystem::path default_recv_dir();
std::string read_computer_name();

// True when `text` may serve as a link token: 10 or more ASCII letters and digits.
bool is_acceptable_token(std::string_view text);

// The link token stored in `folder`'s "token.txt"; a new one (stored there) when the file
// is missing or does not hold an acceptable token.
std::string load_token(const std::filesystem::path& folder);
void save_token(std::string_view token);

// The receive folder stored in `folder`'s "recv.txt", else the default one.
std::filesystem::path load_recv_dir(const std::filesystem::path& folder);
void save_recv_dir(const std::filesystem::path& path);

// The desktop page's language the user chose, "vi" or "en", stored in `folder`'s "lang.txt";
// nothing when none was chosen. The web view's own storage belongs to one port.
std::optional<std::string> load_lang(const std::filesystem::path& folder);
void save_lang(std::string_view lang);

// Whether files from each phone land in a folder of their own, stored in `folder`'s
// "phonefolders.txt"; off when none was chosen.
bool load_folder_per_phone(const std::filesystem::path& folder);
void save_folder_per_phone(bool on);

}  // namespace dropvane

#include "platform/session_start.h"

#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/posix/desktop_entry.h"

namespace dropvane::platform {
namespace fs = std::filesystem;

namespace {

// One argument of an entry's Exec line: always quoted, with the four characters that stay
// special inside quotes escaped, then escaped once more as the file's string values are;
// a per cent sign would begin a field code.
std::string exec_argument(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

}  // namespace

std::optional<fs::path> autostart_entry_path() {
    fs::path config;
    if (auto xdg = get_env("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        config = *xdg;
    } else if (auto home = get_env("HOME"); home && !home->empty()) {
        config = fs::path(*home) / ".config";
    } else {
        return std::nullopt;
    }
    return config / "autostart" / "dropvane.desktop";
}

std::optional<std::string> autostart_entry(const fs::path& program) {
    std::string path = path_to_utf8(program);
    if (path.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Dropvane\n"
           "Comment=Receives files from phones while the window is closed\n"
           "Exec=" + exec_argument(path) + " " + std::string(start_hidden_argument) + "\n"
           "Icon=dropvane\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool starts_with_session() {
    auto entry = autostart_entry_path();
    return entry && entry_exists(*entry);
}

std::error_code set_start_with_session(bool on) {
    auto entry_path = autostart_entry_path();
    if (!entry_path) return std::make_error_code(std::errc::no_such_file_or_directory);
    std::error_code ec;
    if (!on) {
        fs::remove(*entry_path, ec);
        return ec;
    }
    auto dir = executable_dir();
    if (!dir) return std::make_error_code(std::errc::no_such_file_or_directory);
    auto entry = autostart_entry(*dir / "dropvane");
    if (!entry) return std::make_error_code(std::errc::invalid_argument);
    fs::create_directories(entry_path->parent_path(), ec);
    if (ec) return ec;
    return write_file_atomic(*entry_path, *entry);
}

}  // namespace dropvane::platform

#include "platform/env.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

#include "util/text.h"

namespace dropvane::platform {
namespace fs = std::filesystem;

namespace {

// Windows' names for the folder of the user's program data, the user's own folder and the
// computer. A Linux session sets none of them; whoever starts the program may, and each then
// comes before what the desktop says: the tests keep every run in folders of its own, under a
// name of its own, this way.
constexpr const char* data_parent_override = "LOCALAPPDATA";
constexpr const char* profile_override = "USERPROFILE";
constexpr const char* computer_name_override = "COMPUTERNAME";

std::optional<std::string> non_empty_env(const char* name) {
    auto value = get_env(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// XDG_DOWNLOAD_DIR from user-dirs.dirs, with $HOME expanded as that file allows.
std::optional<fs::path> xdg_download_dir() {
    fs::path config;
    if (auto xdg = non_empty_env("XDG_CONFIG_HOME")) {
        config = *xdg;
    } else if (auto home = non_empty_env("HOME")) {
        config = fs::path(*home) / ".config";
    } else {
        return std::nullopt;
    }
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        static constexpr std::string_view key = "XDG_DOWNLOAD_DIR=\"";
        if (!line.starts_with(key) || line.back() != '"') continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.starts_with("$HOME")) {
            auto home = non_empty_env("HOME");
            if (!home) return std::nullopt;
            value = *home + value.substr(5);
        }
        if (value.empty() || value.front() != '/') return std::nullopt;
        return fs::path(value);
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::optional<std::string> get_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

fs::path temp_dir() {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : dir;
}

fs::path data_dir() {
    if (auto local = non_empty_env(data_parent_override)) return fs::path(*local) / "Dropvane";
    if (auto xdg = non_empty_env("XDG_DATA_HOME")) return fs::path(*xdg) / "Dropvane";
    if (auto home = non_empty_env("HOME")) return fs::path(*home) / ".local" / "share" / "Dropvane";
    return temp_dir() / "Dropvane";
}

fs::path default_recv_dir() {
    if (auto profile = get_env(profile_override)) return fs::path(*profile) / "Downloads" / "Dropvane";
    if (auto downloads = xdg_download_dir()) return *downloads / "Dropvane";
    if (auto home = non_empty_env("HOME")) return fs::path(*home) / "Downloads" / "Dropvane";
    return temp_dir();
}

std::string computer_name() {
    if (auto name = get_env(computer_name_override); name && is_valid_utf8(*name)) return *name;
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0' && is_valid_utf8(host)) {
        return host;
    }
    return "PC";
}

std::optional<fs::path> executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe.parent_path();
}

}  // namespace dropvane::platform

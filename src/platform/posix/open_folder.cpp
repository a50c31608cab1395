#include "platform/open_folder.h"

#include "platform/posix/children.h"
#include "util/text.h"
#include "util/web_address.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <functional>
#include <vector>

extern char** environ;

namespace dropvane::platform {
namespace fs = std::filesystem;

namespace {

// Starts `argv` (the program found on PATH, no shell) and calls `then` on the reaper
// thread once it has ended, with whether it exited with status 0 (false at once when it
// cannot start). The child gets /dev/null for its standard handles, none of our other
// descriptors, the default signal set-up (our threads block the termination signals and
// ignore SIGPIPE) and a process group of its own, so a Ctrl+C meant for this program does
// not reach the viewer. The viewer may outlive the program.
void start_viewer(const std::vector<std::string>& argv, std::function<void(bool)> then) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return then(false);
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return then(false);
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Everything is opened close-on-exec already; this also covers descriptors that a
    // library may have opened without it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    sigset_t no_signals, every_signal;
    sigemptyset(&no_signals);
    sigfillset(&every_signal);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setsigdefault(&attributes, &every_signal);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    int error = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return then(false);
    reap_in_background(pid, std::move(then));
}

fs::path absolute_or_same(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute;
}

std::string file_uri(const fs::path& absolute_path) {
    return "file://" + percent_encode(absolute_path.native(), "/");
}

}  // namespace

void open_folder(const fs::path& folder) {
    start_viewer({"xdg-open", absolute_or_same(folder).string()}, [](bool) {});
}

void show_in_folder(const fs::path& file) {
    fs::path absolute = absolute_or_same(file);
    // The URI is percent-encoded, so no quote or backslash can end the string early.
    std::vector<std::string> show_items = {
        "gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
        "--object-path", "/org/freedesktop/FileManager1",
        "--method", "org.freedesktop.FileManager1.ShowItems",
        "['" + file_uri(absolute) + "']", "\"\""};
    start_viewer(show_items, [folder = absolute.parent_path()](bool shown) {
        if (!shown) start_viewer({"xdg-open", folder.string()}, [](bool) {});
    });
}

bool open_web_address(std::string_view address) {
    if (!is_web_address(address)) return false;
    start_viewer({"xdg-open", std::string(address)}, [](bool) {});
    return true;
}

}  // namespace dropvane::platform

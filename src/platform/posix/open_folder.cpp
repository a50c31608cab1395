#include "platform/open_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace dropvane::platform {
namespace fs = std::filesystem;

namespace {

// Runs `argv` (the program found on PATH, no shell) and waits for its end. The child gets
// /dev/null for its standard handles, none of our other descriptors, the default signal
// set-up (our threads block the termination signals and ignore SIGPIPE) and a process
// group of its own, so a Ctrl+C meant for this program does not reach the viewer.
// Answers whether it ran and exited with status 0.
bool run_to_end(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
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
    if (error != 0) return false;

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The viewer may run for as long as its window stays open, so it is waited for (and
// reaped) on a thread of its own; without a thread the caller waits.
template <typename Work>
void in_background(Work work) {
    try {
        std::thread(work).detach();
    } catch (const std::system_error&) {
        work();
    }
}

fs::path absolute_or_same(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute;
}

std::string file_uri(const fs::path& absolute_path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : absolute_path.string()) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

}  // namespace

void open_folder(const fs::path& folder) {
    in_background([folder = absolute_or_same(folder)] { (void)run_to_end({"xdg-open", folder.string()}); });
}

void show_in_folder(const fs::path& file) {
    in_background([file = absolute_or_same(file)] {
        // The URI is percent-encoded, so no quote or backslash can end the string early.
        std::vector<std::string> show_items = {
            "gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
            "--object-path", "/org/freedesktop/FileManager1",
            "--method", "org.freedesktop.FileManager1.ShowItems",
            "['" + file_uri(file) + "']", "\"\""};
        if (run_to_end(show_items)) return;
        (void)run_to_end({"xdg-open", file.parent_path().string()});
    });
}

}  // namespace dropvane::platform

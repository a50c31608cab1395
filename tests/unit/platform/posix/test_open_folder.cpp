#include "platform/open_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/unit/eventually.h"
#include "tests/unit/processes.h"
#include "tests/unit/read_file.h"
#include "tests/unit/temp_dir.h"

namespace dropvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Children of this process that have not been reaped yet, zombies included.
std::string unreaped_children() {
    std::string children;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) children += read_proc_file((task.path() / "children").string());
    return children;
}

std::uint64_t signal_bits(std::initializer_list<int> signals) {
    std::uint64_t bits = 0;
    for (int signal_number : signals) bits |= std::uint64_t{1} << (signal_number - 1);
    return bits;
}

// The blocked and the ignored signals of a "SigBlk:" and a "SigIgn:" line of /proc/<pid>/status.
std::pair<std::uint64_t, std::uint64_t> signal_masks(const std::string& lines) {
    std::istringstream in(lines);
    std::string label, blocked, ignored;
    in >> label >> blocked >> label >> ignored;
    if (blocked.empty() || ignored.empty()) return {~0ull, ~0ull};
    return {std::stoull(blocked, nullptr, 16), std::stoull(ignored, nullptr, 16)};
}

// Fake viewers, alone on PATH, that record how they were started: their arguments, what
// their standard handles are, every descriptor they hold and their signal set-up.
class OpenFolderContract : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = temp_.path();
        bin_ = root_ / "bin";
        fs::create_directories(bin_);
        const char* path = ::getenv("PATH");
        old_path_ = path ? path : "";
        ::setenv("PATH", bin_.c_str(), 1);

        // What a careless library could leave open: the children must not get it.
        leaked_ = root_ / "not-for-children";
        std::ofstream(leaked_) << "x";
        leaked_fd_ = ::open(leaked_.c_str(), O_RDONLY);
        // As in the program: termination signals blocked in every thread, SIGPIPE ignored.
        sigset_t termination;
        sigemptyset(&termination);
        sigaddset(&termination, SIGINT);
        sigaddset(&termination, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &termination, &old_mask_);
        old_pipe_ = ::signal(SIGPIPE, SIG_IGN);
    }

    void TearDown() override {
        // A viewer that failed starts the next one after it has been reaped; that reads
        // the environment.
        EXPECT_TRUE(eventually([] { return unreaped_children().empty(); }));
        ::signal(SIGPIPE, old_pipe_);
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
        ::close(leaked_fd_);
        ::setenv("PATH", old_path_.c_str(), 1);
    }

    void add_fake(const std::string& name, int exit_code) {
        fs::path script = bin_ / name;
        std::ofstream(script) << "#!/bin/sh\n"
                                 "PATH=/usr/bin:/bin\n"
                                 "out='" << (root_ / name).string() << "'\n"
                                 // Read by the shell itself first: while it forks a command it
                                 // blocks every signal for a moment.
                                 "while IFS= read -r line; do case \"$line\" in SigBlk:*|SigIgn:*) "
                                 "echo \"$line\";; esac; done < /proc/$$/status > \"$out.signals\"\n"
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.args\"\n"
                                 "handles=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                                 "printf '%s\\n' \"$handles\" > \"$out.std\"\n"
                                 "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done > \"$out.fds\"\n"
                                 "touch \"$out.done\"\n"
                                 "exit " << exit_code << "\n";
        fs::permissions(script, fs::perms::owner_all);
    }

    bool ran(const std::string& name) { return fs::exists(root_ / (name + ".done")); }

    // Waits for every started child to end and be reaped, then checks how `name` ran and
    // returns its arguments.
    std::string started_with(const std::string& name) {
        EXPECT_TRUE(eventually([&] { return ran(name); })) << name << " did not run";
        EXPECT_TRUE(eventually([] { return unreaped_children().empty(); })) << "left unreaped: " << unreaped_children();
        fs::path out = root_ / name;
        EXPECT_EQ(read_file(out.string() + ".std"), "/dev/null\n/dev/null\n/dev/null\n");
        EXPECT_EQ(read_file(out.string() + ".fds").find(leaked_.string()), std::string::npos);
        auto [blocked, ignored] = signal_masks(read_file(out.string() + ".signals"));
        EXPECT_EQ(blocked, 0u);
        EXPECT_EQ(ignored & signal_bits({SIGINT, SIGTERM, SIGPIPE}), 0u);
        return read_file(out.string() + ".args");
    }

    fs::path root_, bin_, leaked_;

private:
    TempDir temp_;
    std::string old_path_;
    int leaked_fd_ = -1;
    sigset_t old_mask_;
    sighandler_t old_pipe_;
};

TEST_F(OpenFolderContract, OpensTheFolderWithItsPathAsTheOnlyArgument) {
    add_fake("xdg-open", 0);
    fs::path folder = root_ / "Tải về; $(touch x) 'q'";
    open_folder(folder);
    EXPECT_EQ(started_with("xdg-open"), folder.string() + "\n");
    EXPECT_FALSE(fs::exists(bin_ / "x"));
}

TEST_F(OpenFolderContract, ShowsTheFileThroughTheFileManager) {
    add_fake("gdbus", 0);
    add_fake("xdg-open", 0);
    show_in_folder("/home/u/Tải về/it's a \"b\"\\c%.txt");
    EXPECT_EQ(started_with("gdbus"),
              "call\n--session\n--dest\norg.freedesktop.FileManager1\n--object-path\n"
              "/org/freedesktop/FileManager1\n--method\norg.freedesktop.FileManager1.ShowItems\n"
              "['file:///home/u/T%E1%BA%A3i%20v%E1%BB%81/it%27s%20a%20%22b%22%5Cc%25.txt']\n\"\"\n");
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(ran("xdg-open"));
}

TEST_F(OpenFolderContract, OpensTheFoldersFolderWhenTheFileManagerCannotShowIt) {
    for (bool has_file_manager : {true, false}) {
        SCOPED_TRACE(has_file_manager);
        fs::remove_all(bin_);
        fs::create_directories(bin_);
        if (has_file_manager) add_fake("gdbus", 1);
        add_fake("xdg-open", 0);
        show_in_folder(root_ / "recv" / "photo.jpg");
        EXPECT_EQ(started_with("xdg-open"), (root_ / "recv").string() + "\n");
        EXPECT_EQ(ran("gdbus"), has_file_manager);
        for (const auto& entry : fs::directory_iterator(root_)) {
            if (entry.path().extension() == ".done") fs::remove(entry.path());
        }
    }
}

// A web address goes to the default browser as the one argument it is; any other text starts
// nothing (the table of refused texts is in tests/unit/util/test_web_address.cpp).
TEST_F(OpenFolderContract, OpensOnlyAWebAddress) {
    add_fake("xdg-open", 0);
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "--help"}) {
        EXPECT_FALSE(open_web_address(refused)) << refused;
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(ran("xdg-open"));
    const char* address = "https://example.com/a?b=c&d=$(touch%20x)'";
    EXPECT_TRUE(open_web_address(address));
    EXPECT_EQ(started_with("xdg-open"), std::string(address) + "\n");
    EXPECT_FALSE(fs::exists(bin_ / "x"));
}

TEST_F(OpenFolderContract, MissingViewerIsIgnored) {
    open_folder(root_);
    show_in_folder(root_ / "file");
    EXPECT_TRUE(eventually([] { return unreaped_children().empty(); }));
}

}  // namespace
}  // namespace dropvane::platform

// What the Linux implementation does beyond the contract: signals, descriptors, death
// with the program.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/files.h"
#include "platform/shutdown.h"
#include "tests/unit/eventually.h"
#include "tests/unit/processes.h"
#include "tests/unit/temp_dir.h"

namespace dropvane::platform {
namespace {
using dropvane::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

ProcessOptions command(std::string program, std::vector<std::string> arguments = {}) {
    ProcessOptions options;
    options.program = std::move(program);
    options.arguments = std::move(arguments);
    return options;
}

ProcessResult run_shell(const std::string& script, std::vector<std::string> arguments = {},
                        std::vector<std::pair<std::string, std::string>> environment = {}) {
    // The last "sh" becomes $0 of the script, so the arguments appended below start at $1.
    ProcessOptions options = command("sh", {"-c", script, "sh"});
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment = std::move(environment);
    std::error_code ec;
    auto result = run_collecting_output(options, ec);
    EXPECT_FALSE(ec) << ec.message();
    // Without a result, the -1 and the empty output let the caller's comparison fail normally,
    // where reading an empty optional would be undefined.
    return result.value_or(ProcessResult{{true, -1}, {}});
}

TEST(Process, StartFailuresAreErrors) {
    TempDir folder;
    fs::path not_executable = folder.path() / "plain-file";
    // The file has a valid first line but no execute permission, so the permission is the only
    // reason it cannot start.
    std::ofstream(not_executable) << "#!/bin/sh\n";
    struct Case {
        std::string program;
        std::errc expected;
    };
    // The first name has no slash and must be searched for. The other two are full paths, one to
    // nothing and one to a file that cannot be executed.
    const Case cases[] = {
        {"dropvane-no-such-program", std::errc::no_such_file_or_directory},
        {(folder.path() / "missing").string(), std::errc::no_such_file_or_directory},
        {not_executable.string(), std::errc::permission_denied},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        Process process = Process::spawn(command(c.program), ec);
        // The failure must reach the caller through `ec`. A child that started and then exited
        // with an error code would leave `ec` clear.
        EXPECT_EQ(ec, c.expected) << c.program;
        EXPECT_FALSE(process.is_valid()) << c.program;
    }
}

TEST(Process, ChildInheritsOnlyItsStandardHandles) {
    TempDir folder;
    // Two descriptors are open during the run: this one comes from the program's own File class,
    // the next from a plain open().
    File file = File::open(folder.path() / "open-in-parent", File::Mode::write_create).value();
    // A descriptor opened without close-on-exec, as a library might: still not inherited.
    int leaked = ::open((folder.path() / "open-in-parent").c_str(), O_RDONLY);
    ASSERT_GE(leaked, 0);
    auto result = run_shell("ls /proc/$$/fd");
    ::close(leaked);
    // ls sorts its output and writes one name per line into a pipe, so a single extra descriptor
    // changes the text.
    EXPECT_EQ(result.output, "0\n1\n2\n");
}

TEST(Process, ChildStartsWithNoSignalBlockedOrIgnored) {
    // The program blocks its termination signals and ignores broken pipes; its children must not.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    // A child inherits the mask of the thread that starts it, and exec keeps it, so spawn has to
    // clear it.
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    // Ignored signals also stay ignored across exec, unlike signals with a handler, which go back
    // to their default.
    ignore_broken_pipes();
    // With exec, grep takes the place of the shell, so /proc/self shows the process that was
    // spawned and not a child the shell forked.
    auto result = run_shell("exec grep -E '^Sig(Blk|Ign)' /proc/self/status");
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // Each mask is a bit set in hex. All zeros means that no signal is blocked or ignored, not
    // just the ones set up above.
    EXPECT_EQ(result.output, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(Process, OutlivesTheThreadThatStartedIt) {
    // Declared outside the thread, so that the handle outlives it and its destructor cannot be
    // what ends the child.
    Process child;
    std::thread([&] {
        std::error_code ec;
        child = Process::spawn(command("sleep", {"30"}), ec);
    }).join();
    ASSERT_TRUE(child.is_valid());
    // On Linux a parent-death signal is sent when the thread that created the child ends, even if
    // the process lives on. The pause gives such a signal time to arrive.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(child.try_wait()) << "the child died with the thread that asked for it";
}

TEST(Process, ChildLetGoIsKilledAndReaped) {
    unsigned long pid;
    {
        std::error_code ec;
        Process child = Process::spawn(command("sleep", {"30"}), ec);
        ASSERT_FALSE(ec);
        // The number is copied out because the handle is destroyed at the end of this block, which
        // is what must kill the child.
        pid = child.id();
    }
    // Not even a zombie is left: the pid disappears from /proc.
    EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(pid)); }));
}

TEST(Process, FindsProgramsOnASearchPath) {
    TempDir folder;
    fs::create_directories(folder.path() / "a");
    fs::create_directories(folder.path() / "b");
    std::ofstream(folder.path() / "a" / "tool") << "not executable";
    std::ofstream(folder.path() / "b" / "tool") << "#!/bin/sh\n";
    fs::permissions(folder.path() / "b" / "tool", fs::perms::owner_all);
    // The path reads ":<a>::<b>". The empty entries must not stop the search, and a/tool is passed
    // over because it is not executable.
    std::string search = ":" + (folder.path() / "a").string() + "::" + (folder.path() / "b").string();
    EXPECT_EQ(find_program("tool", search), folder.path() / "b" / "tool");
    EXPECT_EQ(find_program("other", search), std::nullopt);
    EXPECT_EQ(find_program("a/tool", folder.path().string()), std::nullopt);
}

// The whole program is killed with SIGKILL while a child runs: the child goes with it.
TEST(ProcessDeathTest, ChildDiesWithTheProgram) {
    // In this style the death test starts the test binary again and runs this test from its
    // beginning, so the set-up below happens in both processes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The re-run child that dies takes the parent's file from the environment.
    std::optional<TempDir> folder;
    fs::path pid_file;
    // Only the re-run child finds the variable set, since the parent sets it further down. Both
    // then use the same file.
    if (const char* inherited = std::getenv("DROPVANE_TEST_PID_FILE")) {
        pid_file = inherited;
    } else {
        // Only the parent makes the folder, so it is still there to be read after the child has
        // been killed.
        folder.emplace();
        pid_file = folder->path() / "child.pid";
        ::setenv("DROPVANE_TEST_PID_FILE", pid_file.c_str(), 1);
    }
    // The stream is a temporary that closes at the end of its statement, so the pid is in the file
    // before the signal. SIGKILL runs no destructors, so ~Process cannot be what ends the sleep.
    EXPECT_EXIT(
        {
            std::error_code ec;
            Process child = Process::spawn(command("sleep", {"30"}), ec);
            std::ofstream(pid_file) << child.id();
            ::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    // Stays 0 when the file is missing or empty, which the check below reports before the number
    // is used as a pid.
    int pid = 0;
    std::ifstream(pid_file) >> pid;
    ::unsetenv("DROPVANE_TEST_PID_FILE");
    ASSERT_GT(pid, 0);
    // Two seconds are far less than the 30 of the sleep, so the child cannot have ended by itself.
    EXPECT_TRUE(eventually([&] { return process_gone(pid); }, 2s));
}

}  // namespace
}  // namespace dropvane::platform

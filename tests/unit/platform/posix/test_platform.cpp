// What the Linux implementation does beyond the contract: the variables it reads, the
// modes it gives, what children see.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/random.h"
#include "tests/unit/temp_dir.h"

namespace dropvane::platform {
namespace {

namespace fs = std::filesystem;

// Runs `check` with the given variables set (null: unset), restoring them afterwards.
template <typename Check>
void with_env(std::initializer_list<std::pair<const char*, const char*>> vars, Check check) {
    // The old values are copied before the first change. An empty optional marks a variable that
    // must be unset again at the end, which is not the same as setting it to "".
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (auto [name, value] : vars) {
        saved.emplace_back(name, get_env(name));
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // A failed ASSERT inside `check` only returns from the lambda, so the restoring below still
    // runs.
    check();
    // Restoring goes in list order, so a name may be listed only once: a second entry would have
    // saved the value set by the first.
    for (const auto& [name, value] : saved) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

TEST(Env, DataDirFollowsTheVariablesInOrder) {
    with_env({{"LOCALAPPDATA", "/la"}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/h"}},
             [] { EXPECT_EQ(data_dir(), fs::path("/la/Dropvane")); });
    // An empty LOCALAPPDATA counts as not set, so the next variable in the order decides.
    with_env({{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/h"}},
             [] { EXPECT_EQ(data_dir(), fs::path("/xdg/Dropvane")); });
    // HOME is a base folder, not a data folder, so ".local/share" comes in between. The two
    // variables before it are used as they are.
    with_env({{"LOCALAPPDATA", nullptr}, {"XDG_DATA_HOME", nullptr}, {"HOME", "/h"}},
             [] { EXPECT_EQ(data_dir(), fs::path("/h/.local/share/Dropvane")); });
    with_env({{"LOCALAPPDATA", nullptr}, {"XDG_DATA_HOME", nullptr}, {"HOME", nullptr}},
             [] { EXPECT_EQ(data_dir(), temp_dir() / "Dropvane"); });
}

TEST(Env, DefaultRecvDirFollowsTheVariablesInOrder) {
    TempDir config;
    // The parser has to skip the comment line, drop the quotes and expand $HOME: with HOME=/h the
    // folder becomes "/h/Tải về", and "Dropvane" is added to it.
    std::ofstream(config.path() / "user-dirs.dirs") << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Tải về\"\n";
    with_env({{"USERPROFILE", "/up"}}, [] { EXPECT_EQ(default_recv_dir(), fs::path("/up/Downloads/Dropvane")); });
    with_env({{"USERPROFILE", nullptr}, {"XDG_CONFIG_HOME", config.path().c_str()}, {"HOME", "/h"}},
             [] { EXPECT_EQ(default_recv_dir(), fs::path("/h/Tải về/Dropvane")); });
    with_env({{"USERPROFILE", nullptr}, {"XDG_CONFIG_HOME", "/nonexistent"}, {"HOME", "/h"}},
             [] { EXPECT_EQ(default_recv_dir(), fs::path("/h/Downloads/Dropvane")); });
    // With no home at all the result is the temporary folder itself, without the "Dropvane" that
    // data_dir() adds in the same case.
    with_env({{"USERPROFILE", nullptr}, {"XDG_CONFIG_HOME", nullptr}, {"HOME", nullptr}},
             [] { EXPECT_EQ(default_recv_dir(), temp_dir()); });
}

TEST(Env, ComputerNameTakesAValidVariableElseTheHostName) {
    with_env({{"COMPUTERNAME", "Máy-Lan"}}, [] { EXPECT_EQ(computer_name(), "Máy-Lan"); });
    // The byte FF never occurs in valid UTF-8, so the variable must be refused. The host name
    // differs between machines, so only its presence can be checked.
    with_env({{"COMPUTERNAME", "bad\xFF"}}, [] {
        std::string name = computer_name();
        EXPECT_NE(name, "bad\xFF");
        EXPECT_FALSE(name.empty());
    });
}

TEST(Files, OpenedFilesAreNotInheritedByChildren) {
    TempDir dir;
    // `file` has to stay open while the shell runs, or there would be nothing to inherit.
    File file = File::open(dir.path() / "f", File::Mode::write_create).value();
    // The shell lists the descriptors it inherited: none leads to the file.
    std::string command = "! ls -l /proc/$$/fd | grep -q '" + (dir.path() / "f").string() + "'";
    // grep exits with 1 when it finds no match, and "!" turns that into the 0 expected here.
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(Files, AtomicWriteReplacesWholeWithPrivateMode) {
    TempDir dir;
    fs::path target = dir.path() / "token.txt";
    // The old text is longer than the new one, so writing over it in place without truncating
    // would leave a visible tail.
    std::ofstream(target) << "old content that is longer";
    ASSERT_FALSE(write_file_atomic(target, "new"));
    EXPECT_EQ(read_small_file(target), "new");
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits. The mode must be 0600 whatever mode the stream above gave
    // the old file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
    // A true result is an error: the missing parent folder is not created on the way.
    EXPECT_TRUE(write_file_atomic(dir.path() / "missing" / "x", "y"));
    EXPECT_FALSE(read_small_file(dir.path() / "missing" / "x"));
}

TEST(Files, PrivateDirsAreMadeWithParents) {
    TempDir dir;
    fs::path deep = dir.path() / "a" / "b";
    ASSERT_FALSE(create_private_dirs(deep));
    ASSERT_FALSE(create_private_dirs(deep)) << "existing is fine";
    struct stat st;
    ASSERT_EQ(::stat(deep.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ofstream(dir.path() / "file") << "x";
    // The path exists but is no folder, so "existing is fine" does not cover it.
    EXPECT_TRUE(create_private_dirs(dir.path() / "file"));
}

TEST(Files, WritingOpensOnlyRegularFilesAndNeverWaits) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);  // no reader: a blocking open would wait
    fs::create_directory(dir.path() / "folder");
    // Opening a FIFO for writing without waiting fails when it has no reader, and a folder cannot
    // be opened for writing.
    for (const char* name : {"fifo", "folder"}) {
        EXPECT_TRUE(File::open(dir.path() / name, File::Mode::write_create).is_error()) << name;
    }
    // A FIFO that has a reader opens, and is refused all the same.
    int reader = ::open((dir.path() / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // The open itself can succeed now that there is a reader, so the refusal has to come from
    // looking at the file type.
    EXPECT_EQ(File::open(dir.path() / "fifo", File::Mode::write_create).error(), std::errc::invalid_argument);
    ::close(reader);
}

TEST(Net, SocketsAreNotInheritedByChildren) {
    // Both ends stay open during the shell command. The pattern matches a socket of any origin, so
    // another one inherited from the test process would fail this too.
    auto [a, b] = socket_pair().value();
    EXPECT_EQ(std::system("! ls -l /proc/$$/fd | grep -q socket:"), 0);
}

}  // namespace
}  // namespace dropvane::platform

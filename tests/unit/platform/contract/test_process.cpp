/*
 * Starts a real child program and checks what reaches it and what comes back. The child's first
 * argument selects its behaviour: print its arguments, exit with a code, show a variable, write to
 * the error output, count its input or sleep. Most tests go through run, which collects the output
 * and waits, while those that need a live process or a single pipe use Process::spawn directly.
 * Failures to start come back as error codes, and an ExitStatus tells a child that was ended by
 * force from one that exited by itself.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "tests/unit/temp_dir.h"

namespace dropvane::platform {
namespace {

namespace fs = std::filesystem;

// The contract's child program, built beside the tests.
ProcessOptions child(std::vector<std::string> arguments) {
    ProcessOptions options;
    // The path comes from the build as a macro, so the child is found without a search.
    options.program = DROPVANE_TEST_CHILD;
    options.arguments = std::move(arguments);
    return options;
}

ProcessResult run(ProcessOptions options) {
    std::error_code ec;
    auto result = run_collecting_output(std::move(options), ec);
    EXPECT_FALSE(ec) << ec.message();
    return result.value_or(ProcessResult{{true, -1}, {}});
}

TEST(ProcessContract, PassesArgumentsVerbatim) {
    // Each argument arrives whole, whatever a shell or a command line would make of it. The
    // child reads them as the program does (on Windows from its wide command line), so
    // Vietnamese letters and emoji arrive too, whatever the ANSI code page.
    const std::vector<std::string> arguments = {
        "plain", "two words", "", "\"quoted\"", "back\\slash", "trailing\\", "\\\"", "a\\\\\"b", "$HOME",
        "%PATH%", "a;b|c&d", "*", "'single'", "tab\there", "^caret", "\"\"", "a\\\\b", "\\\\", "x\"y z",
        "\"unclosed", "  ", "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t", "\xF0\x9F\x93\xB7 \xE1\xBA\xA3nh.jpg"};
    std::vector<std::string> options = {"args"};
    options.insert(options.end(), arguments.begin(), arguments.end());
    // Built in the form the child prints. The brackets show the borders: "two words" split in two
    // would print [two][words], and a lost empty argument would leave out its [].
    std::string expected;
    for (const auto& argument : arguments) expected += "[" + argument + "]";
    ProcessResult result = run(child(options));
    EXPECT_EQ(result.output, expected);
    EXPECT_TRUE(result.status.success());
}

TEST(ProcessContract, ReportsHowTheChildEnded) {
    EXPECT_EQ(run(child({"exit", "3"})).status, (ExitStatus{false, 3}));
    // A default ExitStatus stands for a normal exit with code 0.
    EXPECT_EQ(run(child({"exit", "0"})).status, ExitStatus{});

    std::error_code ec;
    Process sleeper = Process::spawn(child({"sleep"}), ec);
    ASSERT_FALSE(ec);
    EXPECT_NE(sleeper.id(), 0u);
    // An empty result means still running. The child sleeps for a minute, so it cannot have ended
    // yet.
    EXPECT_FALSE(sleeper.try_wait());
    sleeper.terminate();
    auto status = sleeper.wait();
    ASSERT_TRUE(status);
    // Separates an end from outside from an exit code the child chose itself.
    EXPECT_TRUE(status->forced);
    EXPECT_FALSE(status->success());
}

TEST(ProcessContract, AStopRequestEndsTheChildThatIsWaitedFor) {
    struct Case {
        const char* name;
        bool collect;  // run_collecting_output, or spawn and wait
        bool early;    // requested before the wait starts, or while it waits
    };
    const Case cases[] = {{"wait, requested before", false, true},
                          {"wait, requested while waiting", false, false},
                          {"collecting, requested before", true, true},
                          {"collecting, requested while waiting", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::stop_source stop;
        if (c.early) stop.request_stop();
        // Declared after the stop source, so it is joined before the source goes away. In the
        // early cases its request comes second and has no effect.
        std::jthread requester([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stop.request_stop();
        });
        std::optional<ExitStatus> status;
        std::error_code ec;
        if (c.collect) {
            auto result = run_collecting_output(child({"sleep"}), ec, stop.get_token());
            if (result) status = result->status;
        } else {
            Process sleeper = Process::spawn(child({"sleep"}), ec);
            ASSERT_FALSE(ec);
            status = sleeper.wait(stop.get_token());
        }
        EXPECT_FALSE(ec) << ec.message();
        ASSERT_TRUE(status);
        // The sleeping child would exit with 0 after its minute, so a stop that was ignored shows
        // here as forced being false.
        EXPECT_TRUE(status->forced);
    }

    // A stop that could come but does not changes nothing.
    std::stop_source unused;
    std::error_code ec;
    auto result = run_collecting_output(child({"args", "x"}), ec, unused.get_token());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->output, "[x]");
    Process exiting = Process::spawn(child({"exit", "3"}), ec);
    ASSERT_FALSE(ec);
    // Having a token to watch must not alter the status: the child's own code 3 arrives, not
    // marked as forced.
    EXPECT_EQ(exiting.wait(unused.get_token()), (ExitStatus{false, 3}));
}

TEST(ProcessContract, AddsAndReplacesEnvironmentVariables) {
    ProcessOptions added = child({"env", "DROPVANE_CONTRACT_ADDED"});
    added.environment = {{"DROPVANE_CONTRACT_ADDED", "added value"}};
    EXPECT_EQ(run(added).output, "added value");
    // A later child does not see the variable, so it was set for the one child and not in the
    // environment of the tests.
    EXPECT_EQ(run(child({"env", "DROPVANE_CONTRACT_ADDED"})).output, "(unset)");

    // PATH is in every program's environment; the child's program is named by its path.
    ProcessOptions replaced = child({"env", "PATH"});
    replaced.environment = {{"PATH", "replaced"}};
    EXPECT_EQ(run(replaced).output, "replaced");
}

TEST(ProcessContract, StandardHandles) {
    // Input from the null device reads as empty at once.
    EXPECT_EQ(run(child({"stdin"})).output, "0");

    std::error_code ec;
    ProcessOptions options = child({"stderr", "to-error"});
    // The error output is the one handle asked for as a pipe, which is why take_output below gives
    // a reader that is not open.
    options.error = StdHandle::pipe;
    Process process = Process::spawn(options, ec);
    ASSERT_FALSE(ec);
    PipeReader error = process.take_error();
    ASSERT_TRUE(error.is_open());
    EXPECT_FALSE(process.take_output().is_open()) << "not asked for";
    // Read to the end before waiting: a child that writes more than a pipe holds would block, and
    // a wait placed first would never return.
    std::string text;
    char buffer[64];
    while (std::size_t n = error.read_some(buffer, sizeof buffer, ec)) text.append(buffer, n);
    EXPECT_EQ(text, "to-error");
    EXPECT_EQ(process.wait(), ExitStatus{});
}

TEST(ProcessContract, StartFailuresAreErrors) {
    TempDir folder;
    // A bare name, which has to be looked up, and a full path into an empty folder must fail with
    // the same error.
    for (const std::string& program : {std::string("dropvane-no-such-program"), path_to_utf8(folder / "missing")}) {
        std::error_code ec;
        ProcessOptions options;
        options.program = program;
        Process process = Process::spawn(options, ec);
        EXPECT_EQ(ec, std::errc::no_such_file_or_directory) << program;
        EXPECT_FALSE(process.is_valid()) << program;
    }
}

TEST(ProcessContract, FindsProgramsOnASearchPath) {
    TempDir folder;
    fs::path program = path_from_utf8(DROPVANE_TEST_CHILD);
    // The stem has no extension, so on Windows the search has to find the .exe from the bare name.
    std::string name = path_to_utf8(program.stem());
    fs::create_directories(folder / "a");
    fs::create_directories(folder / "b");
    // The copy goes into "b" alone; "a" stays empty, so the search has to move on past a folder
    // without a match.
    fs::copy_file(program, folder / "b" / program.filename());
    // The search is for something that can be run, so the owner's execute permission is made sure
    // of.
    fs::permissions(folder / "b" / program.filename(), fs::perms::owner_all, fs::perm_options::add);
    char separator = program_search_path().find(';') != std::string::npos ? ';' : ':';
    // With ':' this gives ":<a>::<b>". The empty entries at the start and in the middle must not
    // end the search or produce a match.
    std::string search = std::string(1, separator) + path_to_utf8(folder / "a") + separator + separator +
                         path_to_utf8(folder / "b");
    EXPECT_EQ(find_program(name, search), folder / "b" / program.filename());
    EXPECT_EQ(find_program("dropvane-no-such-program", search), std::nullopt);
    // The file b/<name> does exist below that folder, so the refusal comes from the separator in
    // the name.
    EXPECT_EQ(find_program("b/" + name, path_to_utf8(folder.path())), std::nullopt) << "a name, not a path";
}

}  // namespace
}  // namespace dropvane::platform

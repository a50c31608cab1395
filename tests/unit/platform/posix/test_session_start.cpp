// POSIX only: the XDG autostart entry, found through the environment it sets.
#include "platform/session_start.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/posix/desktop_entry.h"
#include "tests/unit/temp_dir.h"

namespace dropvane::platform {
namespace {

namespace fs = std::filesystem;

// Sets the variables for one test and puts back what was there.
class Environment {
public:
    // A null value removes the variable, which differs from setting it to an empty string.
    void set(const char* name, const char* value) {
        // Saves the value on the first change alone. A second set of the same name would otherwise
        // record the test's own value as the one to put back.
        if (!saved_.count(name)) {
            const char* old = ::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~Environment() {
        for (auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    // An empty optional means the variable was not set before, so the destructor unsets it rather
    // than leaving it empty.
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(AutostartEntry, LivesInTheUsersConfigurationFolder) {
    struct Case {
        const char* xdg_config_home;
        const char* home;
        // No value means that neither variable gives a folder to put the entry in.
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"/cfg", "/home/an", fs::path("/cfg/autostart/dropvane.desktop")},
        {nullptr, "/home/an", fs::path("/home/an/.config/autostart/dropvane.desktop")},
        {"", "/home/an", fs::path("/home/an/.config/autostart/dropvane.desktop")},
        // XDG_CONFIG_HOME counts only when it names an absolute folder.
        {"relative/cfg", "/home/an", fs::path("/home/an/.config/autostart/dropvane.desktop")},
        {nullptr, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        // Created anew for each case, so one case's variables are put back before the next case
        // sets its own.
        Environment environment;
        environment.set("XDG_CONFIG_HOME", c.xdg_config_home);
        environment.set("HOME", c.home);
        EXPECT_EQ(autostart_entry_path(), c.expected) << (c.xdg_config_home ? c.xdg_config_home : "(unset)");
    }
}

// The program's path is one quoted word of the Exec line whatever it holds: the desktop
// reads the file's escapes first, then the quoting; a per cent sign would be a field code.
TEST(AutostartEntry, ExecLineQuotesTheProgramsPath) {
    struct Case {
        const char* program;
        const char* exec;
    };
    // Quoting puts a backslash before a dollar sign, backtick, double quote or backslash, then the
    // file's own escaping doubles every backslash. So $ ends as two backslashes and $, while a
    // single backslash becomes two and then four. A per cent sign is doubled instead, and spaces,
    // semicolons and the like stay as they are within the quotes.
    const Case cases[] = {
        {"/usr/bin/dropvane", R"(Exec="/usr/bin/dropvane" --hidden)"},
        {"/home/an/Tải về/Drop vane/dropvane", R"(Exec="/home/an/Tải về/Drop vane/dropvane" --hidden)"},
        {"/opt/100%/dropvane", R"(Exec="/opt/100%%/dropvane" --hidden)"},
        {"/opt/$HOME/`x`/dropvane", R"(Exec="/opt/\\$HOME/\\`x\\`/dropvane" --hidden)"},
        {"/opt/say \"hi\"/dropvane", R"(Exec="/opt/say \\"hi\\"/dropvane" --hidden)"},
        {"/opt/back\\slash/dropvane", R"(Exec="/opt/back\\\\slash/dropvane" --hidden)"},
        {"/opt/it's;ok|&/dropvane", R"(Exec="/opt/it's;ok|&/dropvane" --hidden)"},
    };
    for (const Case& c : cases) {
        auto entry = autostart_entry(c.program);
        ASSERT_TRUE(entry) << c.program;
        EXPECT_TRUE(entry->starts_with("[Desktop Entry]\nType=Application\n")) << *entry;
        // The line breaks on both sides make this match the whole Exec line, so nothing extra can
        // stand before or after it.
        EXPECT_NE(entry->find(std::string("\n") + c.exec + "\n"), std::string::npos) << *entry;
    }
    // A path with a line break gets no entry at all, as the break would split the Exec line.
    EXPECT_EQ(autostart_entry("/opt/two\nlines/dropvane"), std::nullopt);
}

TEST(StartWithSession, WritesAndRemovesTheEntryNamingThisProgram) {
    TempDir config;
    // Points the configuration folder at a temporary one, so the user's real autostart entry is
    // not touched. Declared after `config`, it is destroyed first, and the variable is restored
    // before the folder goes.
    Environment environment;
    environment.set("XDG_CONFIG_HOME", config.path().c_str());
    const fs::path entry = config.path() / "autostart" / "dropvane.desktop";
    EXPECT_FALSE(starts_with_session());
    ASSERT_EQ(set_start_with_session(true), std::error_code{});
    EXPECT_TRUE(starts_with_session());
    auto written = read_small_file(entry);
    ASSERT_TRUE(written);
    // The entry names `dropvane` in the folder of the running executable, whatever the test
    // program itself is called.
    EXPECT_NE(written->find("Exec=\"" + (executable_dir()->string()) + "/dropvane\" --hidden\n"), std::string::npos)
        << *written;
    ASSERT_EQ(set_start_with_session(true), std::error_code{});  // again: the same entry
    EXPECT_EQ(read_small_file(entry), written);
    ASSERT_EQ(set_start_with_session(false), std::error_code{});
    EXPECT_FALSE(starts_with_session());
    EXPECT_FALSE(fs::exists(entry));
    // Turning it off when it is already off counts as success, so callers need not check the state
    // first.
    EXPECT_EQ(set_start_with_session(false), std::error_code{});  // nothing to remove
}

}  // namespace
}  // namespace dropvane::platform

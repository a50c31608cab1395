// POSIX only: sets the environment with setenv.
#include "app/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <fstream>

#include "platform/files.h"
#include "tests/unit/temp_dir.h"

namespace dropvane {
namespace {

namespace fs = std::filesystem;
// The 56 characters leave out I, O, l, o, 0 and 1. All are ASCII, which keeps them within the 128
// counters used below.
constexpr std::string_view alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";

// The temporary stream closes at the end of the statement, so the content can be read back at
// once. An existing file is replaced.
void write(const fs::path& path, std::string_view content) { std::ofstream(path, std::ios::binary) << content; }

// The placeholder keeps an absent file distinguishable from an empty one in comparisons.
std::string read(const fs::path& path) { return platform::read_small_file(path).value_or("<missing>"); }

TEST(RandomCode, UsesTheAlphabetAtTheRightLength) {
    // 200 codes of 32 characters give 6400 draws, about 114 for each of the 56 characters, so one
    // that never turns up points to a fault in the generator and not to chance.
    std::array<int, 128> seen{};
    for (int i = 0; i < 200; ++i) {
        std::string code = random_code(32);
        ASSERT_EQ(code.size(), 32u);
        for (char c : code) {
            // Stops the test before a character outside the alphabet could index past the array.
            ASSERT_NE(alphabet.find(c), std::string_view::npos) << c;
            ++seen[static_cast<unsigned char>(c)];
        }
    }
    for (char c : alphabet) EXPECT_GT(seen[static_cast<unsigned char>(c)], 0) << c;
    EXPECT_NE(random_code(12), random_code(12));
}

TEST(LoadToken, KeepsAcceptableTokensAndReplacesTheRest) {
    // An unset stored value means that no token file is written. The expected token is compared
    // only when kept is true, since a replacement is random.
    struct Case {
        const char* what;
        std::optional<std::string> stored;
        bool kept;
        std::string expected;
    };
    // Ten characters are accepted and nine are not. Blanks and line ends around a token are
    // trimmed, but one inside it is a refusal. Stored tokens may use 0, O, 1 and l, which
    // generated ones never contain. The byte-order mark is a separate literal because the letters
    // after it would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"valid", "abcDEF2345", true, "abcDEF2345"},
        {"line end", "abcDEF23456\r\n", true, "abcDEF23456"},
        {"blanks", "  \tabcDEF23456 ", true, "abcDEF23456"},
        {"forty, with 0 and O", "0O0O0O0O0O1l1l1l1l1labcdefghijABCDEFGHIJ", true,
         "0O0O0O0O0O1l1l1l1l1labcdefghijABCDEFGHIJ"},
        {"too short", "abc", false, ""},
        {"nine", "abcdefghi", false, ""},
        {"dash", "abcde-fghijk", false, ""},
        {"byte-order mark", "\xEF\xBB\xBF" "abcdefghijkl", false, ""},
        {"invalid UTF-8", "abcdefghijkl\xFF", false, ""},
        {"inner blank", "abcdef ghijkl", false, ""},
        {"missing", std::nullopt, false, ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.stored) write(dir.path() / "token.txt", *c.stored);
        std::string token = load_token(dir.path());
        if (c.kept) {
            EXPECT_EQ(token, c.expected) << c.what;
            EXPECT_EQ(read(dir.path() / "token.txt"), *c.stored) << c.what << ": a kept token is not rewritten";
        } else {
            EXPECT_EQ(token.size(), 12u) << c.what;
            // A replacement is a generated code, so unlike a kept token it must stay within the
            // narrower alphabet.
            EXPECT_EQ(token.find_first_not_of(alphabet), std::string::npos) << c.what;
            EXPECT_EQ(read(dir.path() / "token.txt"), token) << c.what;
            EXPECT_EQ(load_token(dir.path()), token) << c.what << ": the next start reads it back";
        }
    }
}

TEST(LoadToken, ServesTheRunWhenTheFileCannotBeWritten) {
    std::string token = load_token("/nonexistent-folder/for/sure");
    EXPECT_EQ(token.size(), 12u);
}

// Clears the variables that can decide where folders lie, so that a test sees only those it sets
// itself, and puts the old values back afterwards.
class WithEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"LOCALAPPDATA", "USERPROFILE", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "HOME"}) {
            // The value is copied into a string before the variable is unset, since the pointer
            // from getenv may not survive that. Variables that were not set are not noted.
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        // Unsetting all of them first also removes what the test set; a variable absent before the
        // test thus ends up absent again.
        for (const char* name : {"LOCALAPPDATA", "USERPROFILE", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "HOME"}) {
            ::unsetenv(name);
        }
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(WithEnvironment, RecvDirFallsBackToTheDefault) {
    TempDir dir;
    ::setenv("USERPROFILE", "/home/someone", 1);
    // With the other variables cleared, the default rests on USERPROFILE alone.
    const fs::path fallback = "/home/someone/Downloads/Dropvane";
    EXPECT_EQ(load_recv_dir(dir.path()), fallback) << "missing";
    write(dir.path() / "recv.txt", " \r\n\t\n");
    EXPECT_EQ(load_recv_dir(dir.path()), fallback) << "blank";
    EXPECT_EQ(read(dir.path() / "recv.txt"), " \r\n\t\n") << "the blank file is left as it is";
    write(dir.path() / "recv.txt", "/srv/in\xFF");
    EXPECT_EQ(load_recv_dir(dir.path()), fallback) << "not UTF-8";
    write(dir.path() / "recv.txt", "  /srv/Nhận file/\n");
    EXPECT_EQ(load_recv_dir(dir.path()), fs::path("/srv/Nhận file/")) << "trimmed, used as it is";
    // A relative path to a folder that does not exist is still returned, so a caller can't take
    // the result as proof of a usable folder.
    write(dir.path() / "recv.txt", "relative/not-there");
    EXPECT_EQ(load_recv_dir(dir.path()), fs::path("relative/not-there")) << "not checked";
}

TEST_F(WithEnvironment, SettingsAreWrittenPrivatelyIntoTheDataFolder) {
    TempDir dir;
    ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
    // The save functions take no folder: they find it through LOCALAPPDATA and create Dropvane
    // beneath it, while the load functions are handed that folder directly.
    save_token("NewToken2345");
    save_recv_dir("/srv/Nhận");
    EXPECT_EQ(read(dir.path() / "Dropvane" / "token.txt"), "NewToken2345");
    EXPECT_EQ(read(dir.path() / "Dropvane" / "recv.txt"), "/srv/Nhận");
    struct stat st;
    ASSERT_EQ(::stat((dir.path() / "Dropvane" / "token.txt").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: reading and writing for the
    // owner alone. The folder adds the owner's search bit, hence 0700.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir.path() / "Dropvane").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(load_recv_dir(dir.path() / "Dropvane"), fs::path("/srv/Nhận"));
    save_lang("en");
    EXPECT_EQ(read(dir.path() / "Dropvane" / "lang.txt"), "en");
    EXPECT_EQ(load_lang(dir.path() / "Dropvane"), "en");
}

TEST(LoadLang, KeepsOnlyALanguageThePagesSpeak) {
    // Each pair is the file's content, or nullopt for no file, and the language expected. Blanks
    // around the code are trimmed, but its case must match, so EN is refused.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"vi", "vi"}, {"en\n", "en"}, {" en ", "en"}, {"EN", std::nullopt}, {"fr", std::nullopt},
        {"", std::nullopt}, {"en\xFF", std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const auto& [stored, expected] : cases) {
        TempDir dir;
        if (stored) write(dir.path() / "lang.txt", *stored);
        EXPECT_EQ(load_lang(dir.path()), expected) << stored.value_or("<missing>");
    }
}

}  // namespace
}  // namespace dropvane

// POSIX only: shell scripts stand in for curl and the connector.
#include "tunnel/connector.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace dropvane {
namespace {
using namespace test;

// One million "a": the digest is the well-known test vector.
constexpr const char* million_a_sha256 = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
// The pin for the download of 999,999 bytes, so that its size is what gets it refused. For the
// full million it serves as a wrong digest.
constexpr const char* almost_million_a_sha256 = "6c7aaf9baa56d59e3651f608e2fb587688382cbc78c8b39abbdb916a00a52098";

// Shell code for set_download: turns zero bytes into the letter a and writes them to $out, which
// the fake curl takes from its -o argument.
std::string write_a(std::size_t count) {
    return "head -c " + std::to_string(count) + " /dev/zero | tr '\\0' a > \"$out\"";
}

// Makes the file executable, so that size is the only thing that differs between places.
void put_file(const fs::path& path, std::size_t size) {
    write_file(path, std::string(size, 'x'));
    fs::permissions(path, fs::perms::owner_all);
}

// A file must be larger than 1,000,000 bytes to count, and one that is too small does not end the
// search: with 300 bytes in data and 1,000,001 in program, the program folder wins.
TEST(FindConnector, TakesTheFirstPlaceWithALargeEnoughFile) {
    struct Case {
        const char* name;
        std::size_t data, program, path;  // file sizes in each place; 0: no file there
        const char* expected;             // the place used, or "" for none
    };
    const Case cases[] = {
        {"exactly the threshold is not enough", 1'000'000, 0, 0, ""},
        {"one byte more is", 1'000'001, 0, 0, "data"},
        {"the data folder comes first", 1'000'001, 1'000'001, 1'000'001, "data"},
        {"then the program's folder", 300, 1'000'001, 1'000'001, "program"},
        {"then PATH", 0, 999, 1'000'001, "path"},
        {"nothing usable anywhere", 500, 999'999, 1'000'000, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTools fakes;
        const std::pair<const char*, std::size_t> places[] = {{"data", c.data}, {"program", c.program}, {"path", c.path}};
        for (const auto& [place, size] : places) {
            if (size) put_file(fakes.root() / place / "cloudflared", size);
        }
        std::optional<fs::path> found = find_connector(fakes.setup(std::make_shared<FakeSleeper>()));
        if (*c.expected) {
            EXPECT_EQ(found, fakes.root() / c.expected / "cloudflared");
        } else {
            EXPECT_EQ(found, std::nullopt);
        }
        // Searching must never start a download, even when no place has a usable file.
        EXPECT_TRUE(fakes.calls("download").empty());
    }
}

TEST(DownloadConnector, DownloadsWithTheExactCommandLine) {
    FakeTools fakes;
    (void)download_connector(fakes.setup(std::make_shared<FakeSleeper>()));
    auto downloads = fakes.calls("download");
    // The fake's default download exits with 22, and still there is one run: retrying is left to
    // curl's own --retry.
    ASSERT_EQ(downloads.size(), 1u);
    // The order matters as well. The output goes to a temporary name, so an unfinished download
    // never stands under the connector's own.
    const std::vector<std::string> expected = {
        "-L", "--fail", "--silent", "--retry", "2", "-o", (fakes.data() / "cloudflared.download").string(),
        "https://download.example/cloudflared-linux-amd64"};
    EXPECT_EQ(downloads[0].arguments, expected);
}

TEST(DownloadConnector, AcceptsOnlyAGoodDownloadOfThePinnedRelease) {
    struct Case {
        const char* name;
        // Shell code for the fake curl to run; empty means that setup.curl names a program that
        // does not exist.
        std::string curl;
        std::string pin;
        const char* failure;
    };
    // Size, digest and curl's exit status must all be good. Here exactly 1,000,000 bytes is
    // enough, while find_connector asks for one more. Correct bytes followed by exit 22 still
    // fail.
    const Case cases[] = {
        {"pinned digest, exactly the threshold", write_a(1'000'000), million_a_sha256, ""},
        {"the pin may be written in capitals", write_a(1'000'000),
         "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0", ""},
        {"another digest", write_a(1'000'000), almost_million_a_sha256, "dl_fail"},
        {"no pin at all", write_a(1'000'000), "", "dl_fail"},
        {"too small, though pinned", write_a(999'999), almost_million_a_sha256, "dl_fail"},
        {"curl fails after writing", write_a(1'000'000) + "\nexit 22", million_a_sha256, "dl_fail"},
        {"curl writes nothing", "exit 0", million_a_sha256, "dl_fail"},
        {"curl cannot start", "", million_a_sha256, "dl_fail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTools fakes;
        fakes.set_download(c.curl);
        put_file(fakes.data() / "cloudflared", 300);  // too small: replaced by a good download
        TunnelSetup setup = fakes.setup(std::make_shared<FakeSleeper>());
        setup.connector_sha256 = c.pin;
        if (c.curl.empty()) setup.curl = (fakes.root() / "bin" / "no-such-curl").string();
        ConnectorOutcome outcome = download_connector(setup);
        EXPECT_EQ(outcome.failure, c.failure);
        // Gone either way: renamed into place on success, not left behind on failure.
        EXPECT_FALSE(fs::exists(fakes.data() / "cloudflared.download"));
        if (*c.failure) {
            EXPECT_TRUE(outcome.program.empty());
            // A failed download leaves the earlier file as it was, here still 300 bytes.
            EXPECT_EQ(fs::file_size(fakes.data() / "cloudflared"), 300u);
        } else {
            EXPECT_EQ(outcome.program, fakes.data() / "cloudflared");
            EXPECT_EQ(fs::file_size(outcome.program), 1'000'000u);
            // The shell's redirection creates the file without the execute bit, so
            // download_connector has to set it.
            EXPECT_EQ(fs::status(outcome.program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
        }
    }
}

TEST(DownloadConnector, FailedRenameKeepsTheDownload) {
    FakeTools fakes;
    fakes.set_download(write_a(1'000'000));
    // A folder that is not empty holds the connector's name, so a file cannot be renamed over it.
    fs::create_directories(fakes.data() / "cloudflared" / "in-the-way");
    TunnelSetup setup = fakes.setup(std::make_shared<FakeSleeper>());
    setup.connector_sha256 = million_a_sha256;
    ConnectorOutcome outcome = download_connector(setup);
    EXPECT_EQ(outcome.failure, "save_fail");
    // This download passed its checks and only the last step failed, so it stays under its
    // temporary name, unlike after dl_fail.
    EXPECT_EQ(fs::file_size(fakes.data() / "cloudflared.download"), 1'000'000u);
}

}  // namespace
}  // namespace dropvane

/*
 * Gives a test its own folder under the system's temporary path and helpers that fill it with
 * files, folders, pipes and links, plus repeatable byte patterns for content. The helpers take
 * paths relative to that folder and return the full path. mkfifo ties it to POSIX systems.
 */
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace dropvane::testing {

// A temporary folder, removed with everything below it when the test ends.
class TempTree {
public:
    TempTree() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() / ("dropvane-test-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempTree() {
        // With an error code remove_all reports failure instead of throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy's destructor would remove the folder while the other object still uses it.
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // An absolute `relative` would replace path_ and lead outside the folder.
    std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

    std::filesystem::path file(std::string_view relative, std::string_view content) const {
        auto target = path_ / relative;
        std::filesystem::create_directories(target.parent_path());
        // The unnamed stream closes at the end of this statement, so the content is written out
        // before the path is returned.
        std::ofstream(target, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
        return target;
    }
    std::filesystem::path folder(std::string_view relative) const {
        auto target = path_ / relative;
        std::filesystem::create_directories(target);
        return target;
    }
    std::filesystem::path fifo(std::string_view relative) const {
        auto target = path_ / relative;
        std::filesystem::create_directories(target.parent_path());
        ::mkfifo(target.c_str(), 0600);
        return target;
    }
    std::filesystem::path link(std::string_view relative, const std::filesystem::path& to) const {
        auto target = path_ / relative;
        std::filesystem::create_directories(target.parent_path());
        // `to` is stored as given and need not exist; a relative one is resolved from the link's
        // own folder.
        std::filesystem::create_symlink(to, target);
        return target;
    }

private:
    std::filesystem::path path_;
};

// Bytes that differ from offset to offset, so a shifted or swapped piece shows.
inline std::string patterned_bytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    // The standard fixes this generator's sequence, so a seed gives the same bytes on each run.
    std::minstd_rand random(seed);
    for (auto& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

}  // namespace dropvane::testing

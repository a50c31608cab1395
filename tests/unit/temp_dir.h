#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace dropvane {

// A fresh folder for one test, removed with everything below it afterwards.
class TempDir {
public:
    TempDir() {
        std::random_device random;
        for (;;) {
            path_ = std::filesystem::temp_directory_path() /
                    ("dropvane-test-" + std::to_string(random()) + std::to_string(random()));
            if (std::filesystem::create_directory(path_)) break;  // false: the name was taken
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

    // A file with `content`, its missing folders made on the way.
    std::filesystem::path file(std::string_view relative, std::string_view content) const {
        auto target = path_ / relative;
        std::filesystem::create_directories(target.parent_path());
        std::ofstream(target, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
        return target;
    }
    std::filesystem::path folder(std::string_view relative) const {
        auto target = path_ / relative;
        std::filesystem::create_directories(target);
        return target;
    }
    std::filesystem::path link(std::string_view relative, const std::filesystem::path& to) const {
        auto target = path_ / relative;
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::create_symlink(to, target);
        return target;
    }

private:
    std::filesystem::path path_;
};

namespace testing {

using TempTree = TempDir;

// Bytes that differ from offset to offset, so a shifted or swapped piece shows.
inline std::string patterned_bytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::minstd_rand random(seed);
    for (auto& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

}  // namespace testing
}  // namespace dropvane

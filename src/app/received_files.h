#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/device.h"
#include "platform/files.h"

// The files received from phones, kept across runs: what tells a file sent again from a new
// one, and the history of what arrived.

namespace dropvane {

struct ReceivedFile {
    std::string name;  // as the phone named it, made safe
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified_ms;  // the phone's date of the file, when plausible
    Device sender;
    std::int64_t at_ms = 0;  // when it arrived, ms since 1970
    std::filesystem::path path;  // where it was stored
};

// The newest received_files_kept files, in one file of the data folder, a line each, added
// as they arrive; the file is written anew, with only those kept, when the record is opened
// and once it holds twice as many lines. Its lock is its own, never held with another.
class ReceivedFiles {
public:
    // Reads the record at `file`; a missing or unreadable one starts empty, and a line that
    // cannot be read is left out.
    explicit ReceivedFiles(std::filesystem::path file);

    // Notes a stored file. A record that cannot be written is kept in memory only: the file
    // itself is stored either way.
    void add(ReceivedFile file);
    // Where the newest file received under `name` with this size and date was stored.
    std::optional<std::filesystem::path> find(std::string_view name, std::uint64_t size,
                                              std::int64_t modified_ms) const;
    std::vector<ReceivedFile> newest_first() const;

private:
    void rewrite_locked();

    std::filesystem::path file_path_;
    mutable std::mutex mutex_;
    std::deque<ReceivedFile> files_;  // oldest first
    platform::File appender_;
    std::uint64_t end_ = 0;
    std::size_t lines_ = 0;
};

}  // namespace dropvane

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
    // A text is kept by its size and sender only, never its words: no name, no path.
    enum class Kind { file, text };
    Kind kind = Kind::file;
    std::uint64_t id = 0;  // how the desktop page names it in this run; never written
    // A file sent inside a folder: its folders as sent, made safe, joined by "/"
    // ("Photos/2024"); empty for a file sent alone.
    std::string folder = {};
};

// The newest received_files_kept files and texts, in one file of the data folder, a line each
// (at most received_line_max_bytes), added as they arrive; the file is written anew, with
// only those kept, when the record is opened and once it holds twice as many lines. Its lock
// is its own, never held with another.
class ReceivedFiles {
public:
    // Reads the record at `file`; a missing one starts empty. A damaged one (a line that
    // cannot be read, but for a last one cut short; more bytes than the bound; a file that
    // cannot be read) is set aside under another name, and the record starts empty.
    explicit ReceivedFiles(std::filesystem::path file);

    // Notes a stored file or a text. A record that cannot be written is kept in memory only:
    // the file itself is stored either way.
    void add(ReceivedFile file);
    // Where the newest file received under `name` with this size and date (and inside
    // `folder`, as ReceivedFile::folder) was stored.
    std::optional<std::filesystem::path> find(std::string_view name, std::uint64_t size, std::int64_t modified_ms,
                                              std::string_view folder = {}) const;
    std::vector<ReceivedFile> newest_first() const;
    // What arrived before this run, newest first: the history under this run's arrivals.
    std::vector<ReceivedFile> earlier_runs() const;
    // Where the received file of this id was stored.
    std::optional<std::filesystem::path> stored_path(std::uint64_t id) const;
    // Forgets every file and text, on disk too.
    void clear();
    // Whether the record was damaged at the start and set aside.
    bool started_over() const { return started_over_; }

private:
    void read_or_set_aside();
    void keep_locked(ReceivedFile file);
    void rewrite_locked();

    std::filesystem::path file_path_;
    mutable std::mutex mutex_;
    std::deque<ReceivedFile> files_;  // oldest first
    platform::File appender_;
    std::uint64_t end_ = 0;
    std::size_t lines_ = 0;
    std::uint64_t next_id_ = 1;
    std::uint64_t first_id_of_run_ = 1;
    bool started_over_ = false;
};

}  // namespace dropvane

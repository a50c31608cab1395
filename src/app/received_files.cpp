/*
 * Keeps a bounded list of received files and texts in memory and mirrors it in a record on disk,
 * one JSON object per line, so that later runs know it. The constructor reads the record, sets a
 * damaged one aside and writes it anew; after that, add appends single lines and now and then
 * rewrites the whole. The lookups use only the memory list, so they go on working when the disk
 * does not. One mutex guards the list, the ids and the append position, and the private methods
 * expect it to be held.
 */
#include "app/received_files.h"

#include <nlohmann/json.hpp>

#include "app/clock.h"
#include "app/limits.h"
#include "platform/paths.h"

namespace dropvane {
namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;

// A text's line says when it came, from whom and its size, but none of its words. A file's line
// has no "kind", which from_line reads as a file.
Json to_json(const ReceivedFile& file) {
    if (file.kind == ReceivedFile::Kind::text) {
        return Json{{"at", file.at_ms},
                    {"detail", file.sender.detail},
                    {"device", file.sender.word()},
                    {"kind", "text"},
                    {"size", file.size}};
    }
    Json line{{"at", file.at_ms},
              {"detail", file.sender.detail},
              {"device", file.sender.word()},
              {"m", file.modified_ms ? Json(*file.modified_ms) : Json(nullptr)},
              {"name", file.name},
              {"path", platform::path_to_utf8(file.path)},
              {"size", file.size}};
    if (!file.folder.empty()) line["folder"] = file.folder;
    return line;
}

// Tries each kind's own word, so the words are defined only in Device. A kind missing from this
// list would read back as unknown.
Device::Kind kind_of_word(std::string_view word) {
    using Kind = Device::Kind;
    for (Kind kind : {Kind::iphone, Kind::ipad, Kind::android, Kind::windows, Kind::mac, Kind::linux_pc, Kind::browser}) {
        if (Device{kind, {}}.word() == word) return kind;
    }
    return Kind::unknown;
}

std::optional<ReceivedFile> from_line(std::string_view line) {
    // Parsing without exceptions gives a discarded value for bad input, which is not an object.
    Json json = Json::parse(line, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    try {
        ReceivedFile file;
        file.at_ms = json.at("at").get<std::int64_t>();
        file.sender = Device{kind_of_word(json.at("device").get<std::string>()), json.at("detail").get<std::string>()};
        file.size = json.at("size").get<std::uint64_t>();
        if (json.value("kind", "file") == "text") {
            file.kind = ReceivedFile::Kind::text;
            return file;
        }
        // "m" must be present even when it is null: at() throws without it and the line is
        // refused. "folder" may be missing, as to_json leaves out an empty one.
        if (!json.at("m").is_null()) file.modified_ms = json.at("m").get<std::int64_t>();
        file.name = json.at("name").get<std::string>();
        file.folder = json.value("folder", "");
        file.path = platform::path_from_utf8(json.at("path").get<std::string>());
        return file;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

std::string line_of(const ReceivedFile& file) {
    // The compact form escapes line breaks inside strings, so an entry is exactly one line. Bytes
    // that are not UTF-8 are replaced instead of throwing, so such a name reads back changed.
    return to_json(file).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

ReceivedFiles::ReceivedFiles(fs::path file) : file_path_(std::move(file)) {
    std::lock_guard lock(mutex_);
    read_or_set_aside();
    // Ids are handed out in rising order, so whatever was read just now lies below this one and
    // whatever this run adds does not.
    first_id_of_run_ = next_id_;
    rewrite_locked();
}

void ReceivedFiles::read_or_set_aside() {
    if (!platform::entry_exists(file_path_)) return;
    std::optional<platform::FileInfo> info = platform::stat_follow(file_path_);
    std::optional<std::string> content;
    if (info && info->is_regular && info->size <= received_record_max_bytes) {
        content = platform::read_small_file(file_path_);
    }
    // A record that is not a regular file, is too large or cannot be read counts as damaged, just
    // like one with a bad line.
    bool damaged = !content;
    std::string_view rest = content ? std::string_view(*content) : std::string_view{};
    while (!rest.empty() && !damaged) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (std::optional<ReceivedFile> received = from_line(line)) {
            keep_locked(std::move(*received));
        } else {
            // A last line without its end is a write the program did not live to finish.
            damaged = end != std::string_view::npos;
        }
    }
    if (!damaged) return;
    started_over_ = true;
    // The good lines before the bad one are dropped too. The old record keeps its content under a
    // new name: "r.jsonl" becomes "r.damaged-1700000000000.jsonl" at that time in milliseconds.
    files_.clear();
    fs::path aside = file_path_;
    aside.replace_extension();
    aside += ".damaged-" + std::to_string(unix_time_ms());
    aside += file_path_.extension();
    (void)platform::rename_no_replace(file_path_, aside);  // if it stays, it is written over
}

// The oldest is at the front. A record may hold up to twice the lines kept, so reading 2000 leaves
// the last 1000.
void ReceivedFiles::keep_locked(ReceivedFile file) {
    file.id = next_id_++;
    files_.push_back(std::move(file));
    if (files_.size() > received_files_kept) files_.pop_front();
}

void ReceivedFiles::rewrite_locked() {
    std::string content;
    for (const ReceivedFile& file : files_) {
        std::string line = line_of(file);
        if (line.size() <= received_line_max_bytes) content += line;  // longer: in memory only
    }
    // Stays closed if a step below fails, which makes the next add try the rewrite again.
    appender_ = {};
    if (platform::write_file_atomic(file_path_, content)) return;  // kept in memory only
    Result<platform::File> appender = platform::File::open(file_path_, platform::File::Mode::write_create);
    if (appender.is_error()) return;
    appender_ = std::move(*appender);
    end_ = content.size();
    // Counts entries left out as too long as well, so the file never has more lines than this
    // says.
    lines_ = files_.size();
}

void ReceivedFiles::add(ReceivedFile file) {
    std::lock_guard lock(mutex_);
    // Made before the entry is moved away on the next line.
    std::string line = line_of(file);
    keep_locked(std::move(file));
    // With 1000 entries kept, a rewrite leaves 1000 lines, the next 1000 adds append, and the one
    // after rewrites. The new entry is already in the list, so the rewrite includes it.
    if (lines_ >= 2 * received_files_kept || !appender_.is_open()) {
        rewrite_locked();
        return;
    }
    if (line.size() > received_line_max_bytes) return;  // in memory only
    std::error_code ec;
    appender_.write_at(end_, line.data(), line.size(), ec);
    if (ec) {
        // end_ has not moved, and the rewrite clears away whatever part of the line was written.
        // If the program ends first, the reader skips that unfinished last line.
        appender_ = {};  // written anew with the next one
        return;
    }
    end_ += line.size();
    ++lines_;
}

std::optional<fs::path> ReceivedFiles::find(std::string_view name, std::uint64_t size, std::int64_t modified_ms,
                                            std::string_view folder) const {
    std::lock_guard lock(mutex_);
    // Newest first, so of several equal files the latest path is given. An entry without a
    // modified time never matches. The disk is not looked at, so the file may be gone from that
    // path.
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
        if (it->kind == ReceivedFile::Kind::file && it->size == size && it->modified_ms == modified_ms &&
            it->name == name && it->folder == folder) {
            return it->path;
        }
    }
    return std::nullopt;
}

std::vector<ReceivedFile> ReceivedFiles::newest_first() const {
    std::lock_guard lock(mutex_);
    return {files_.rbegin(), files_.rend()};
}

std::vector<ReceivedFile> ReceivedFiles::earlier_runs() const {
    std::lock_guard lock(mutex_);
    std::vector<ReceivedFile> earlier;
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
        if (it->id < first_id_of_run_) earlier.push_back(*it);
    }
    return earlier;
}

// Ids are not in the record and are given anew at each start, so one is good only within a run. A
// text's id, or that of a forgotten entry, gives nothing.
std::optional<fs::path> ReceivedFiles::stored_path(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    for (const ReceivedFile& file : files_) {
        if (file.id == id && file.kind == ReceivedFile::Kind::file) return file.path;
    }
    return std::nullopt;
}

void ReceivedFiles::clear() {
    std::lock_guard lock(mutex_);
    // The ids go on from where they were, so one from before the clearing cannot name a later
    // entry.
    files_.clear();
    rewrite_locked();
}

}  // namespace dropvane

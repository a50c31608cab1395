#include "app/received_files.h"

#include <nlohmann/json.hpp>

#include "app/limits.h"
#include "platform/paths.h"

namespace dropvane {
namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;

Json to_json(const ReceivedFile& file) {
    return Json{{"at", file.at_ms},
                {"detail", file.sender.detail},
                {"device", file.sender.word()},
                {"m", file.modified_ms ? Json(*file.modified_ms) : Json(nullptr)},
                {"name", file.name},
                {"path", platform::path_to_utf8(file.path)},
                {"size", file.size}};
}

Device::Kind kind_of_word(std::string_view word) {
    using Kind = Device::Kind;
    for (Kind kind : {Kind::iphone, Kind::ipad, Kind::android, Kind::windows, Kind::mac, Kind::linux_pc, Kind::browser}) {
        if (Device{kind, {}}.word() == word) return kind;
    }
    return Kind::unknown;
}

std::optional<ReceivedFile> from_line(std::string_view line) {
    Json json = Json::parse(line, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    try {
        ReceivedFile file;
        file.at_ms = json.at("at").get<std::int64_t>();
        file.sender = Device{kind_of_word(json.at("device").get<std::string>()), json.at("detail").get<std::string>()};
        if (!json.at("m").is_null()) file.modified_ms = json.at("m").get<std::int64_t>();
        file.name = json.at("name").get<std::string>();
        file.path = platform::path_from_utf8(json.at("path").get<std::string>());
        file.size = json.at("size").get<std::uint64_t>();
        return file;
    } catch (const Json::exception&) {
        return std::nullopt;  // a line of another shape is left out
    }
}

std::string line_of(const ReceivedFile& file) {
    return to_json(file).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

ReceivedFiles::ReceivedFiles(fs::path file) : file_path_(std::move(file)) {
    if (std::optional<std::string> content = platform::read_small_file(file_path_)) {
        std::string_view rest = *content;
        while (!rest.empty()) {
            std::size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
            if (std::optional<ReceivedFile> received = from_line(line)) {
                files_.push_back(std::move(*received));
                if (files_.size() > received_files_kept) files_.pop_front();
            }
        }
    }
    std::lock_guard lock(mutex_);
    rewrite_locked();
}

void ReceivedFiles::rewrite_locked() {
    std::string content;
    for (const ReceivedFile& file : files_) content += line_of(file);
    appender_ = {};
    if (platform::write_file_atomic(file_path_, content)) return;  // kept in memory only
    Result<platform::File> appender = platform::File::open(file_path_, platform::File::Mode::write_create);
    if (appender.is_error()) return;
    appender_ = std::move(*appender);
    end_ = content.size();
    lines_ = files_.size();
}

void ReceivedFiles::add(ReceivedFile file) {
    std::lock_guard lock(mutex_);
    std::string line = line_of(file);
    files_.push_back(std::move(file));
    if (files_.size() > received_files_kept) files_.pop_front();
    if (lines_ >= 2 * received_files_kept || !appender_.is_open()) {
        rewrite_locked();
        return;
    }
    std::error_code ec;
    appender_.write_at(end_, line.data(), line.size(), ec);
    if (ec) {
        appender_ = {};  // written anew with the next one
        return;
    }
    end_ += line.size();
    ++lines_;
}

std::optional<fs::path> ReceivedFiles::find(std::string_view name, std::uint64_t size, std::int64_t modified_ms) const {
    std::lock_guard lock(mutex_);
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
        if (it->size == size && it->modified_ms == modified_ms && it->name == name) return it->path;
    }
    return std::nullopt;
}

std::vector<ReceivedFile> ReceivedFiles::newest_first() const {
    std::lock_guard lock(mutex_);
    return {files_.rbegin(), files_.rend()};
}

}  // namespace dropvane

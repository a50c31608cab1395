/*
 * Tells a phone which of the files it is about to send are already on the computer. handle_there
 * reads the list from the request, checks each item's fields and asks already_there, which tries
 * the record of received files first and the phone's folder second. Either way the file on disk
 * decides, by size and date; its contents are not compared.
 */
#include "server/already_there.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "server/clients.h"
#include "server/file_names.h"
#include "server/texts.h"
#include "server/upload_places.h"

namespace dropvane {
namespace fs = std::filesystem;

namespace {

// Some file systems keep a file's time to 2 s (FAT); the phone's is to the millisecond.
constexpr std::int64_t time_precision_ms = 2000;

bool holds(const fs::path& path, std::uint64_t size, std::int64_t modified_ms) {
    Result<platform::File> file = platform::File::open(path, platform::File::Mode::read);
    if (file.is_error()) return false;
    Result<platform::FileStamp> stamp = file->stamp();
    // The size must match exactly, the date only to within 2 s: with the stamp's nanoseconds cut
    // to milliseconds, a difference of 1999 ms still matches and one of 2000 ms does not.
    return !stamp.is_error() && stamp->size == size &&
           std::llabs(stamp->modified_ns / 1'000'000 - modified_ms) < time_precision_ms;
}

}  // namespace

bool already_there(const ServerContext& context, const fs::path& place, const std::vector<std::string>& folder,
                   const std::string& name, std::uint64_t size, std::optional<std::int64_t> modified_ms) {
    if (!modified_ms) return false;
    if (context.received) {
        std::optional<fs::path> stored = context.received->find(name, size, *modified_ms, joined_folder(folder));
        // The record may name a file since moved, deleted or changed, so it is checked on disk. If
        // that fails, the search goes on in the phone's folder.
        if (stored && holds(*stored, size, *modified_ms)) return true;
    }
    fs::path path = place;
    for (const std::string& segment : folder) path /= platform::path_from_utf8(segment);
    return holds(path / platform::path_from_utf8(name), size, *modified_ms);
}

void handle_there(Request& request, const ServerContext& context, Segments, const Query&) {
    if (request.method() != http::verb::post) {
        respond(request, 405, "text/plain", "POST");
        return;
    }
    // The hundred files the page asks about at once fit within a text's bound.
    std::optional<std::string> body = read_text_body(request);
    if (!body) {
        request.close_connection();
        return;
    }
    nlohmann::json asked = nlohmann::json::parse(*body, nullptr, false);
    // With exceptions turned off, a body that is not JSON parses to a discarded value, which is no
    // object and so gets the 400 too.
    if (!asked.is_object() || !asked.contains("files") || !asked["files"].is_array()) {
        respond(request, 400, "text/plain", "bad params");
        return;
    }
    std::string client = client_key(request);
    // The folder is worked out under the lock, and the disk is searched after it is released.
    fs::path place = context.state->with_lock([&](AppState& s) {
        s.clients.touch(client, MonotonicClock::now(), s.caps.clients);
        return phone_folder(s, device_of(s.inbox, client));
    });
    std::int64_t now = unix_time_ms();
    nlohmann::json there = nlohmann::json::array();
    for (const nlohmann::json& file : asked["files"]) {
        bool held = false;
        // A folder that a chunk would be refused for holds nothing.
        std::optional<std::vector<std::string>> folder = std::vector<std::string>{};
        if (file.is_object() && file.contains("p")) {
            folder = file["p"].is_string() ? folder_path_segments(file["p"].get<std::string>()) : std::nullopt;
        }
        // The type checks come first because value() throws on anything but an object and get() on
        // a wrong type. A size of -1 or 1.5 is not an unsigned number, so that file counts as not
        // held.
        if (folder && file.is_object() && file.value("n", nlohmann::json()).is_string() &&
            file.value("s", nlohmann::json()).is_number_unsigned() && file.value("m", nlohmann::json()).is_number_unsigned()) {
            held = already_there(context, place, *folder, sanitize_file_name(file["n"].get<std::string>()),
                                 file["s"].get<std::uint64_t>(),
                                 plausible_file_time(file["m"].get<std::uint64_t>(), now));
        }
        // Malformed items get false instead of being skipped, so answers stay in step with the
        // files: a held file, the number 5 and an unknown file give [true, false, false].
        there.push_back(held);
    }
    respond_json(request, {{"there", std::move(there)}});
}

}  // namespace dropvane

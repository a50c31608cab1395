#include "server/upload_places.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/paths.h"
#include "server/file_names.h"
#include "util/text.h"

namespace dropvane {
namespace fs = std::filesystem;

namespace {

fs::path phone_folder_in(const fs::path& recv_dir, const AppState& s, const Device& device) {
    if (!s.folder_per_phone) return recv_dir;
    // A separator in a model's name would cut the label short as a file name.
    std::string label = device_label(device, s.lang);
    std::replace(label.begin(), label.end(), '/', '-');
    std::replace(label.begin(), label.end(), '\\', '-');
    return recv_dir / platform::path_from_utf8(sanitize_file_name(label));
}

// A new folder in `parent` under `name`, or the first free "name (n)": never one that is
// there already, so that a batch's files never mix with what another left.
Result<fs::path> make_new_folder(const fs::path& parent, std::string_view name) {
    DV_TRY(platform::create_dirs(parent));
    std::uint64_t next_number = 1;
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path folder = unique_path(parent, name, next_number);
        if (fs::create_directory(folder, ec)) return folder;
        if (ec && ec != std::errc::file_exists) return ec;
        // Taken between the look and the making: the next name.
    }
    return std::make_error_code(std::errc::file_exists);
}

// The folder `name` in `parent`, made if missing; where a file of that name stands, a new
// folder beside it.
Result<fs::path> enter_folder(const fs::path& parent, std::string_view name) {
    fs::path folder = parent / platform::path_from_utf8(name);
    std::error_code ec;
    (void)fs::create_directory(folder, ec);  // false without an error: it was there
    if (!ec) return folder;
    if (ec != std::errc::file_exists && ec != std::errc::not_a_directory) return ec;
    return make_new_folder(parent, name);
}

}  // namespace

fs::path phone_folder(const AppState& s, const Device& device) { return phone_folder_in(s.recv_dir, s, device); }

Result<fs::path> folder_for_upload(AppState& s, const UploadEntry& entry, const fs::path& recv_dir) {
    fs::path base = phone_folder_in(recv_dir, s, entry.device);
    if (entry.folder.empty()) {
        DV_TRY(platform::create_dirs(base));
        return base;
    }
    FolderBatch& batch = s.folder_batches.batch(entry.client, entry.batch);
    // A receive folder changed (or a phone's folder chosen) meanwhile: the rest of the batch
    // begins its copy anew there, as a file alone goes to the folder current when it is done.
    if (batch.root && batch.root->parent_path() != base) {
        batch.root.reset();
        batch.folders.clear();
    }
    if (!batch.root) batch.root = DV_TRY(make_new_folder(base, entry.folder.front()));
    fs::path folder = *batch.root;
    std::string sent = entry.folder.front();
    for (std::size_t i = 1; i < entry.folder.size(); ++i) {
        sent += "/" + entry.folder[i];
        if (auto known = batch.folders.find(sent); known != batch.folders.end()) {
            folder = known->second;
            continue;
        }
        folder = DV_TRY(enter_folder(folder, entry.folder[i]));
        batch.folders.emplace(sent, folder);
    }
    // The user may have removed it since an earlier file of the batch made it.
    DV_TRY(platform::create_dirs(folder));
    return folder;
}

std::uint64_t add_to_inbox(AppState& s, const UploadEntry& entry, Received received) {
    if (entry.folder.empty()) return add_received(s.inbox, std::move(received));
    FolderBatch& batch = s.folder_batches.batch(entry.client, entry.batch);
    Received* shown = batch.inbox_id ? find_received(s.inbox, *batch.inbox_id) : nullptr;
    if (shown && batch.root && shown->path == *batch.root) {
        shown->files += 1;
        shown->size += received.size;
        return shown->id;
    }
    // Its first file, or the first since the inbox gave the entry up.
    received.kind = Received::Kind::folder;
    received.files = 1;
    if (batch.root) {
        received.path = *batch.root;
        received.name = to_valid_utf8(platform::path_to_utf8(batch.root->filename()));
    }
    batch.inbox_id = add_received(s.inbox, std::move(received));
    return *batch.inbox_id;
}

}  // namespace dropvane

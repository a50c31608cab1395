#pragma once

#include <filesystem>

#include "app/state.h"
#include "util/result.h"

// Where a received file goes: the receive folder, or the phone's own folder in it when the
// user chose a folder per phone; for a file sent inside a folder, that folder's copy there.

namespace dropvane {

// The folder in which files from `device` land.
std::filesystem::path phone_folder(const AppState& s, const Device& device);

// The folder, made if missing, in which the finished `entry` is stored, `recv_dir` being the
// receive folder: for a file sent inside a folder, within the one folder its batch made
// (named after the chosen folder, unique in the phone's folder), each of its folders made
// when its first file comes. Under the state's lock, so that two batches never take one name.
Result<std::filesystem::path> folder_for_upload(AppState& s, const UploadEntry& entry,
                                                const std::filesystem::path& recv_dir);

// Shows the stored `received` in the inbox: alone, or, for a file sent inside a folder, as
// one more file of its folder's entry. Gives the id of its entry.
std::uint64_t add_to_inbox(AppState& s, const UploadEntry& entry, Received received);

}  // namespace dropvane

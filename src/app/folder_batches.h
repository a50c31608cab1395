#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Folders sent from browsers: each batch of one phone's files from one chosen folder lands
// in one folder of its own, made when its first file is stored.

namespace dropvane {

struct FolderBatch {
    std::string client;  // the key of the phone that sends it
    std::string id;      // the page's id of the batch
    // The folder made for it, once its first file is stored.
    std::optional<std::filesystem::path> root;
    // Where each of its folders went, by its path as sent and made safe ("Photos/2024"): a
    // folder whose name a file of the batch had taken goes elsewhere, and stays there.
    std::map<std::string, std::filesystem::path> folders;
    // Its entry in the inbox, once a file of it arrived.
    std::optional<std::uint64_t> inbox_id;
};

// The batches of this run, at most kept_folder_batches, the oldest given up first.
class FolderBatches {
public:
    // The batch `id` of `client`, begun if it is new.
    FolderBatch& batch(const std::string& client, const std::string& id);

private:
    std::deque<FolderBatch> batches_;  // oldest first
};

}  // namespace dropvane

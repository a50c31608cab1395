/*
 * Finds a client's batch by its id with a linear search, or begins an empty one at the back.
 */
#include "app/folder_batches.h"

#include <algorithm>

#include "app/limits.h"

namespace dropvane {

FolderBatch& FolderBatches::batch(const std::string& client, const std::string& id) {
    auto found = std::find_if(batches_.begin(), batches_.end(),
                              [&](const FolderBatch& batch) { return batch.client == client && batch.id == id; });
    if (found != batches_.end()) return *found;
    // Makes room first; references to the batch dropped here become invalid, others stay good.
    if (batches_.size() >= kept_folder_batches) batches_.pop_front();
    batches_.push_back(FolderBatch{client, id, std::nullopt, {}, std::nullopt});
    return batches_.back();
}

}  // namespace dropvane

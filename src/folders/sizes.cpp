/*
 * Counts each folder on its own thread and takes the state lock only to store the finished total,
 * not during the disk walk.
 */
#include "folders/sizes.h"

#include <algorithm>
#include <system_error>

#include "folders/walk.h"

namespace dropvane {

void SizeCounter::start(std::uint32_t id, std::filesystem::path path) {
    try {
        threads_.start([state = state_, id, path = std::move(path)](std::stop_token stop) {
            auto total = count_folder_size(path, stop);
            if (!total) return;
            state->with_lock([&](AppState& s) {
                // The item is looked up by id only now, as the list may have changed during the
                // count.
                auto item = std::find_if(s.items.begin(), s.items.end(), [&](const ShareItem& i) { return i.id == id; });
                if (item != s.items.end()) item->size = total;
            });
        });
    } catch (const std::system_error&) {
        // No thread to spare: the folder keeps showing as not counted.
    }
}

}  // namespace dropvane

#include "folders/sizes.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "folders/walk.h"

namespace dropvane {

void start_size_count(const SharedState& state, std::uint32_t id, std::filesystem::path path) {
    try {
        std::thread([state, id, path = std::move(path)] {
            std::uint64_t total = count_folder_size(path);
            state->with_lock([&](AppState& s) {
                auto item = std::find_if(s.items.begin(), s.items.end(), [&](const ShareItem& i) { return i.id == id; });
                if (item != s.items.end()) item->size = total;
            });
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the folder keeps showing as not counted.
    }
}

}  // namespace dropvane

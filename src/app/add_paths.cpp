/*
 * Appends new entries to the shared item list. Each path is looked up and made into an item before
 * the state's lock is taken; the duplicate test, the id and the append then happen together under
 * one lock, so two callers cannot both add the same path. The folder callback runs after the lock
 * is given up.
 */
#include "app/add_paths.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/paths.h"
#include "util/text.h"

namespace dropvane {
namespace fs = std::filesystem;

namespace {

// The path's root (empty for a relative path) and its named parts; "." and the empty
// parts that repeated or trailing separators make are left out.
std::vector<fs::path> components(const fs::path& path) {
    // The root goes in even when it is empty, so the list always has a first element and a
    // relative path differs from an absolute one: "a//b/" gives "", "a", "b".
    std::vector<fs::path> parts{path.root_path()};
    for (const fs::path& part : path.relative_path()) {
        if (!part.empty() && part != ".") parts.push_back(part);
    }
    return parts;
}

}  // namespace

std::string display_name(const fs::path& path) {
    std::vector<fs::path> parts = components(path);
    const fs::path& last = parts.size() > 1 ? parts.back() : path;
    return to_valid_utf8(platform::path_to_utf8(last));
}

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

std::vector<std::uint32_t> add_paths(const SharedState& state, const std::vector<fs::path>& paths,
                                     const FolderAdded& on_folder) {
    std::vector<std::uint32_t> added;
    for (const fs::path& path : paths) {
        auto info = platform::stat_follow(path);
        // A path that cannot be examined is skipped without stopping the rest.
        if (!info) continue;
        ShareItem item{path, display_name(path), std::nullopt, 0, info->is_dir};
        if (!info->is_dir) item.size = info->size;
        bool is_new = state->with_lock([&](AppState& s) {
            bool duplicate = std::any_of(s.items.begin(), s.items.end(),
                                         [&](const ShareItem& existing) { return same_path(existing.path, path); });
            if (duplicate) return false;
            item.id = s.next_item_id++;
            s.items.push_back(item);
            return true;
        });
        if (!is_new) continue;
        added.push_back(item.id);
        if (item.dir && on_folder) on_folder(item.id, path);
    }
    return added;
}

}  // namespace dropvane

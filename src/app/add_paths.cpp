#include "app/add_paths.h"

#include <algorithm>

#include "platform/files.h"
#include "util/text.h"

namespace dropvane {
namespace fs = std::filesystem;

namespace {

struct Components {
    bool absolute = false;
    std::vector<std::string_view> parts;
    bool operator==(const Components&) const = default;
};

Components components(const std::string& text) {
    Components result;
    result.absolute = !text.empty() && text.front() == '/';
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        if (!part.empty() && part != ".") result.parts.push_back(part);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return result;
}

}  // namespace

std::string display_name(const fs::path& path) {
    std::string text = path.string();
    Components parsed = components(text);
    if (parsed.parts.empty()) return to_valid_utf8(text);
    return to_valid_utf8(parsed.parts.back());
}

bool same_path(const fs::path& a, const fs::path& b) {
    std::string a_text = a.string(), b_text = b.string();
    return components(a_text) == components(b_text);
}

std::vector<std::uint32_t> add_paths(const SharedState& state, const std::vector<fs::path>& paths,
                                     const FolderAdded& on_folder) {
    std::vector<std::uint32_t> added;
    for (const fs::path& path : paths) {
        auto info = platform::stat_follow(path);
        if (!info) continue;
        ShareItem item{path, display_name(path), info->is_dir ? 0 : info->size, 0, info->is_dir};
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
